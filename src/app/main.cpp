#include <cstdio>

int main() {
    std::puts("Lumelle: the desktop window is not built yet; the engines are exercised by ./dev test.");
    return 0;
}
