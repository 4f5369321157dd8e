// Until the main window lands, the program reports honestly what exists.
#include <cstdio>

int main()
{
    std::puts("Movra Manager: the configuration store is built; the main window is not built yet.");
    return 0;
}
