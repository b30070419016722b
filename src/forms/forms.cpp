namespace { [[maybe_unused]] constexpr int kForms = 1; }
