// Placeholder so the library has a translation unit until the engine lands.
namespace {
[[maybe_unused]] constexpr int kMailLibrary = 1;
}
