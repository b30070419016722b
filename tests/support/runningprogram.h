#pragma once

#include "app/mainwindow.h"
#include "app/programcontroller.h"

#include <memory>

// The program and its window as main() builds them, started: the window goes first, as
// it shows what the program holds.
struct RunningProgram
{
    RunningProgram() = default;
    RunningProgram(const ProgramServices &services, const MainWindowServices &look)
        : program(std::make_unique<ProgramController>(services))
        , window(std::make_unique<MainWindow>(program.get(), look))
    {
        program->start(window.get());
    }

    MainWindow *operator->() const { return window.get(); }
    MainWindow *get() const { return window.get(); }

    std::unique_ptr<ProgramController> program;
    std::unique_ptr<MainWindow> window;
};
