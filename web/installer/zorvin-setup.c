/* ZORVIN-Setup.exe, the download that the web page offers to Windows users.
 * This build of ZORVIN is a Linux desktop program (GTK + WebKitGTK on X11),
 * so on Windows the download only says what it is. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show)
{
    (void)instance;
    (void)previous;
    (void)command_line;
    (void)show;
    MessageBoxW(NULL,
                L"This is the ZORVIN desktop app download placeholder for Windows.\n\n"
                L"This build of ZORVIN runs on Linux (GTK + WebKitGTK on X11); "
                L"there is no Windows version to install.",
                L"ZORVIN Setup",
                MB_OK | MB_ICONINFORMATION);
    return 0;
}
