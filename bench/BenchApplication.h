#pragma once
// The one application object of the benchmark program, offscreen, made by
// the first benchmark that needs widgets (Qt allows only one per process).
#include <QApplication>

inline QApplication& benchApplication() {
    static int argc = 1;
    static char name[] = "kestrune_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}
