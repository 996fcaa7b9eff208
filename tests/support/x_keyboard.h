// Keys typed through the X server (its XTest extension), as a user's keyboard gives them: they
// reach the program through its event queue and go to the window that has the X keyboard focus,
// unlike QTest's key events, which are handed to a widget directly. ok() is false without an X
// display or without libX11 and libXtst (loaded at run time: no headers needed).
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <iterator>

namespace lumelle::test {

class XKeyboard {
public:
    // X keysyms.
    static constexpr unsigned long kControl = 0xffe3, kO = 0x6f, kS = 0x73, kReturn = 0xff0d, kEscape = 0xff1b;

    XKeyboard() {
        x11_ = dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW);
        if (x11_ == nullptr || xtst_ == nullptr) return;
        openDisplay_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
        closeDisplay_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
        keysymToKeycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11_, "XKeysymToKeycode"));
        flush_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XFlush"));
        fakeKey_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst_, "XTestFakeKeyEvent"));
        fakeMotion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(dlsym(xtst_, "XTestFakeMotionEvent"));
        getInputFocus_ = reinterpret_cast<int (*)(void*, unsigned long*, int*)>(dlsym(x11_, "XGetInputFocus"));
        if (openDisplay_ && closeDisplay_ && keysymToKeycode_ && flush_ && fakeKey_ && fakeMotion_ && getInputFocus_)
            display_ = openDisplay_(nullptr);
    }
    ~XKeyboard() {
        if (display_) closeDisplay_(display_);
        if (xtst_) dlclose(xtst_);
        if (x11_) dlclose(x11_);
    }
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    bool ok() const { return display_ != nullptr; }
    // Presses the keys in order and releases them in reverse.
    void type(std::initializer_list<unsigned long> keysyms) {
        if (!ok()) return;
        for (unsigned long k : keysyms) fakeKey_(display_, keysymToKeycode_(display_, k), 1, 0);
        for (auto k = std::rbegin(keysyms); k != std::rend(keysyms); ++k)
            fakeKey_(display_, keysymToKeycode_(display_, *k), 0, 0);
        flush_(display_);
    }

    // Moves the pointer to (x, y) of the screen, in device pixels. Where no window manager decides,
    // a keyboard left to the screen's root goes to the window under the pointer: tests that check
    // where keys go put the pointer outside every window first.
    void movePointer(int x, int y) {
        if (!ok()) return;
        fakeMotion_(display_, -1, x, y, 0);
        flush_(display_);
    }

    // The window the server sends keys to now (its id; 1 for "the window under the pointer",
    // 0 for none), as the server knows it, not as the program believes.
    unsigned long focusWindow() {
        if (!ok()) return 0;
        unsigned long window = 0;
        int revertTo = 0;
        getInputFocus_(display_, &window, &revertTo);
        return window;
    }

private:
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* display_ = nullptr;
    void* (*openDisplay_)(const char*) = nullptr;
    int (*closeDisplay_)(void*) = nullptr;
    unsigned char (*keysymToKeycode_)(void*, unsigned long) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*fakeKey_)(void*, unsigned, int, unsigned long) = nullptr;
    int (*fakeMotion_)(void*, int, int, int, unsigned long) = nullptr;
    int (*getInputFocus_)(void*, unsigned long*, int*) = nullptr;
};

}  // namespace lumelle::test
