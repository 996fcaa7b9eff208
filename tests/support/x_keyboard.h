// Keys typed through the X server (its XTest extension), as a user's keyboard gives them: they
// reach the program through its event queue and go to the window that has the X keyboard focus,
// unlike QTest's key events, which are handed to a widget directly. Also the close request a
// window manager sends for its close button. ok() is false without an X display or without
// libX11 and libXtst (loaded at run time: no headers needed).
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
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_NODELETE);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_NODELETE);
        if (x11_ == nullptr || xtst_ == nullptr) return;
        openDisplay_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
        closeDisplay_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
        keysymToKeycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11_, "XKeysymToKeycode"));
        flush_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XFlush"));
        fakeKey_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst_, "XTestFakeKeyEvent"));
        fakeMotion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(dlsym(xtst_, "XTestFakeMotionEvent"));
        getInputFocus_ = reinterpret_cast<int (*)(void*, unsigned long*, int*)>(dlsym(x11_, "XGetInputFocus"));
        internAtom_ = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(dlsym(x11_, "XInternAtom"));
        sendEvent_ = reinterpret_cast<int (*)(void*, unsigned long, int, long, void*)>(dlsym(x11_, "XSendEvent"));
        if (openDisplay_ && closeDisplay_ && keysymToKeycode_ && flush_ && fakeKey_ && fakeMotion_ && getInputFocus_ &&
            internAtom_ && sendEvent_)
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

    // Asks the program to close `window` as a window manager does for its close button: the
    // ICCCM message WM_PROTOCOLS / WM_DELETE_WINDOW.
    void askToClose(unsigned long window) {
        if (!ok()) return;
        union {
            struct {
                int type;
                unsigned long serial;
                int sendEvent;
                void* display;
                unsigned long window;
                unsigned long messageType;
                int format;
                long data[5];
            } message;
            long pad[24];  // the size of Xlib's XEvent
        } event{};
        constexpr int kClientMessage = 33;
        event.message.type = kClientMessage;
        event.message.window = window;
        event.message.messageType = internAtom_(display_, "WM_PROTOCOLS", 0);
        event.message.format = 32;
        event.message.data[0] = long(internAtom_(display_, "WM_DELETE_WINDOW", 0));
        event.message.data[1] = 0;  // CurrentTime
        sendEvent_(display_, window, 0, 0, &event);
        flush_(display_);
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
    unsigned long (*internAtom_)(void*, const char*, int) = nullptr;
    int (*sendEvent_)(void*, unsigned long, int, long, void*) = nullptr;
};

}  // namespace lumelle::test
