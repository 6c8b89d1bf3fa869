#!/usr/bin/env python3
"""Writes core/analysis/Win32SignatureText.cpp: one line per known Win32 API
function, "Name(param, param:kind, ...)".

The function list (names and parameter counts) and the lines that give a
parameter a constant set are fixed below. The other parameter names come from
the prototypes in Debian's mingw-w64 headers (packages mingw-w64-common and
mingw-w64-x86-64-dev), which follow the public API documentation; C runtime
and a few other functions whose header prototypes lack names use their
documented names from the table below. The script fails when a name or count
cannot be confirmed.

Usage: generate_win32_signatures.py [include-folder] [output-file]
"""
import collections
import os
import re
import sys

# Names by parameter count, in the order of the generated text.
FUNCTIONS = {
    0: "GetCommandLine GetLastError GetCurrentProcess GetCurrentProcessId GetCurrentThread GetCurrentThreadId "
       "GetProcessHeap GetTickCount GetLogicalDrives IsDebuggerPresent TlsAlloc GetFocus GetForegroundWindow "
       "CloseClipboard EmptyClipboard",
    1: "CloseHandle SetEndOfFile FlushFileBuffers GetFileType DeleteFile RemoveDirectory GetFileAttributes FindClose "
       "SetCurrentDirectory GetModuleHandle LoadLibrary FreeLibrary GetStartupInfo GetStdHandle SetLastError "
       "ExitProcess Sleep SetEvent ResetEvent ReleaseMutex LocalFree GlobalFree GlobalLock GlobalUnlock "
       "UnmapViewOfFile lstrlen QueryPerformanceCounter QueryPerformanceFrequency GetSystemTime GetLocalTime "
       "GetVersionEx GetDriveType OutputDebugString SetUnhandledExceptionFilter InitializeCriticalSection "
       "EnterCriticalSection LeaveCriticalSection DeleteCriticalSection TlsGetValue TlsFree InterlockedIncrement "
       "InterlockedDecrement SetConsoleTitle RegisterClass RegisterClassEx PostQuitMessage TranslateMessage "
       "DispatchMessage UpdateWindow DestroyWindow IsWindow GetParent SetFocus SetForegroundWindow GetDC "
       "GetSystemMetrics GetCursorPos GetAsyncKeyState GetKeyState MessageBeep OpenClipboard GetClipboardData "
       "CreateCompatibleDC DeleteDC DeleteObject GetStockObject CreateSolidBrush RegCloseKey closesocket "
       "gethostbyname inet_addr htons malloc free strlen fclose exit atoi",
    2: "GetFileSize GetFileSizeEx MoveFile CreateDirectory SetFileAttributes FindFirstFile FindNextFile "
       "GetCurrentDirectory GetProcAddress TerminateProcess WaitForSingleObject LocalAlloc GlobalAlloc lstrcpy "
       "lstrcat lstrcmp lstrcmpi SetEnvironmentVariable GetTempPath GetWindowsDirectory GetSystemDirectory "
       "TlsSetValue InterlockedExchange ShowWindow GetWindowRect GetClientRect EnableWindow FindWindow SetParent "
       "GetWindowLong SetWindowText GetDlgItem EndDialog ReleaseDC BeginPaint EndPaint LoadIcon LoadCursor LoadMenu "
       "KillTimer SetCursorPos SetClipboardData ExitWindowsEx wsprintf SelectObject SetBkMode SetTextColor "
       "GetDeviceCaps RegDeleteKey RegDeleteValue GetUserName WSAStartup listen calloc realloc strcpy strcat strcmp "
       "fopen",
    3: "CopyFile GetModuleFileName LoadLibraryEx OpenProcess CreateMutex VirtualFree VirtualQuery HeapCreate "
       "HeapAlloc HeapFree lstrcpyn GetEnvironmentVariable ExpandEnvironmentStrings InvalidateRect SetWindowLong "
       "GetWindowText SetDlgItemText CreateCompatibleBitmap CreatePen OpenProcessToken socket connect bind accept "
       "memcpy memmove memset strncpy",
    4: "SetFilePointer WaitForMultipleObjects CreateEvent CreatePipe VirtualAlloc VirtualProtect HeapReAlloc "
       "MessageBox DefWindowProc SendMessage PostMessage GetMessage GetDlgItemText LoadString SetTimer send recv "
       "fread fwrite",
    5: "ReadFile WriteFile ReadProcessMemory WriteProcessMemory MapViewOfFile GetDiskFreeSpace WriteConsole "
       "CallWindowProc PeekMessage DialogBoxParam CreateDialogParam TextOut Rectangle RegOpenKeyEx SHGetFolderPath",
    6: "CreateThread CreateFileMapping MultiByteToWideChar MoveWindow RegQueryValueEx RegSetValueEx ShellExecute",
    7: "CreateFile FormatMessage SetWindowPos",
    8: "DeviceIoControl WideCharToMultiByte GetVolumeInformation RegEnumKeyEx RegEnumValue",
    9: "BitBlt RegCreateKeyEx",
    10: "CreateProcess",
    12: "CreateWindowEx",
}

# The lines that name a constant set for a parameter, as they stand.
KIND_LINES = """
CreateFile(lpFileName, dwDesiredAccess:access, dwShareMode:share, lpSecurityAttributes, dwCreationDisposition:creation, dwFlagsAndAttributes:fileattr, hTemplateFile)
SetFilePointer(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod:movemethod)
CopyFile(lpExistingFileName, lpNewFileName, bFailIfExists:bool)
SetFileAttributes(lpFileName, dwFileAttributes:fileattr)
GetStdHandle(nStdHandle:stdhandle)
CreateProcess(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes, bInheritHandles:bool, dwCreationFlags:procflags, lpEnvironment, lpCurrentDirectory, lpStartupInfo, lpProcessInformation)
OpenProcess(dwDesiredAccess:procaccess, bInheritHandle:bool, dwProcessId)
WaitForSingleObject(hHandle, dwMilliseconds:timeout)
WaitForMultipleObjects(nCount, lpHandles, bWaitAll:bool, dwMilliseconds:timeout)
Sleep(dwMilliseconds:timeout)
CreateEvent(lpEventAttributes, bManualReset:bool, bInitialState:bool, lpName)
CreateMutex(lpMutexAttributes, bInitialOwner:bool, lpName)
VirtualAlloc(lpAddress, dwSize, flAllocationType:alloctype, flProtect:protect)
VirtualFree(lpAddress, dwSize, dwFreeType:alloctype)
VirtualProtect(lpAddress, dwSize, flNewProtect:protect, lpflOldProtect)
HeapCreate(flOptions:heapflags, dwInitialSize, dwMaximumSize)
HeapAlloc(hHeap, dwFlags:heapflags, dwBytes)
HeapReAlloc(hHeap, dwFlags:heapflags, lpMem, dwBytes)
HeapFree(hHeap, dwFlags:heapflags, lpMem)
LocalAlloc(uFlags:lmem, uBytes)
GlobalAlloc(uFlags:lmem, dwBytes)
CreateFileMapping(hFile, lpFileMappingAttributes, flProtect:protect, dwMaximumSizeHigh, dwMaximumSizeLow, lpName)
MapViewOfFile(hFileMappingObject, dwDesiredAccess:mapaccess, dwFileOffsetHigh, dwFileOffsetLow, dwNumberOfBytesToMap)
MultiByteToWideChar(CodePage:codepage, dwFlags, lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar)
WideCharToMultiByte(CodePage:codepage, dwFlags, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte, lpDefaultChar, lpUsedDefaultChar)
MessageBox(hWnd, lpText, lpCaption, uType:msgbox)
CreateWindowEx(dwExStyle, lpClassName, lpWindowName, dwStyle:wstyle, X, Y, nWidth, nHeight, hWndParent, hMenu, hInstance, lpParam)
DefWindowProc(hWnd, Msg:wm, wParam, lParam)
CallWindowProc(lpPrevWndFunc, hWnd, Msg:wm, wParam, lParam)
SendMessage(hWnd, Msg:wm, wParam, lParam)
PostMessage(hWnd, Msg:wm, wParam, lParam)
ShowWindow(hWnd, nCmdShow:showcmd)
MoveWindow(hWnd, X, Y, nWidth, nHeight, bRepaint:bool)
InvalidateRect(hWnd, lpRect, bErase:bool)
EnableWindow(hWnd, bEnable:bool)
RegOpenKeyEx(hKey:hkey, lpSubKey, ulOptions, samDesired:regaccess, phkResult)
RegCreateKeyEx(hKey:hkey, lpSubKey, Reserved, lpClass, dwOptions, samDesired:regaccess, lpSecurityAttributes, phkResult, lpdwDisposition)
RegSetValueEx(hKey, lpValueName, Reserved, dwType:regtype, lpData, cbData)
RegDeleteKey(hKey:hkey, lpSubKey)
ShellExecute(hwnd, lpOperation, lpFile, lpParameters, lpDirectory, nShowCmd:showcmd)
socket(af:af, type:socktype, protocol)
"""

# Documented names where the headers give none (unnamed prototypes, compiler
# intrinsics) or use the C runtime's private spellings (_Size, _Str...).
DOCUMENTED = {
    "malloc": "size", "free": "memblock", "strlen": "str", "fclose": "stream", "exit": "status", "atoi": "str",
    "calloc": "number, size", "realloc": "memblock, size", "strcpy": "strDestination, strSource",
    "strcat": "strDestination, strSource", "strcmp": "string1, string2", "fopen": "filename, mode",
    "memcpy": "dest, src, count", "memmove": "dest, src, count", "memset": "dest, c, count",
    "strncpy": "strDest, strSource, count", "fread": "buffer, size, count, stream",
    "fwrite": "buffer, size, count, stream",
    "wsprintf": "lpOut, lpFmt",
    "RegisterClassEx": "lpwcx",
    "InterlockedIncrement": "Addend", "InterlockedDecrement": "Addend", "InterlockedExchange": "Target, Value",
}

CALLING = r"(?:WINAPI|WINAPIV|APIENTRY|WSAAPI|__cdecl|__stdcall|SHFOLDERAPI|SHSTDAPI_\(\w+\)|CALLBACK|NTAPI)"
QUALIFIERS = {"const", "CONST", "volatile", "struct", "unsigned", "signed", "__restrict", "restrict", "IN", "OUT",
              "OPTIONAL", "__in", "__out", "__inout", "__in_opt", "__out_opt"}


def read_headers(folder):
    texts = []
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(".h"):
                with open(os.path.join(root, name), encoding="latin-1") as f:
                    texts.append(f.read())
    text = "\n".join(texts)
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"^\s*#[^\n]*(\\\n[^\n]*)*", " ", text, flags=re.M)
    return re.sub(r"\s+", " ", text)


def parameter_names(parameters):
    parameters = parameters.strip()
    if parameters in ("", "void", "VOID"):
        return []
    names = []
    for piece in parameters.split(","):
        piece = re.sub(r"\[[^\]]*\]", "", piece)
        words = [w for w in re.findall(r"[A-Za-z_]\w*", piece) if w not in QUALIFIERS]
        if len(words) < 2 or piece.strip() == "...":
            return None
        names.append(words[-1])
    return names


def prototype_names(text, name, count):
    """The parameter names most headers agree on for name, nameA or nameW."""
    pattern = re.compile(CALLING + r"\s+" + re.escape(name) + r"[AW]?\s*\(([^()]*)\)\s*;")
    votes = collections.Counter()
    for match in pattern.finditer(text):
        names = parameter_names(match.group(1))
        if names is not None and len(names) == count:
            votes[tuple(names)] += 1
    if not votes:
        return None
    return list(votes.most_common(1)[0][0])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/mingw-w64/include"
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "core", "analysis", "Win32SignatureText.cpp")
    given = {}
    for line in KIND_LINES.strip().splitlines():
        given[line[: line.index("(")]] = line
    text = read_headers(folder)
    lines = []
    problems = []
    for count, names in FUNCTIONS.items():
        for name in names.split():
            if name in given:
                line = given[name]
            else:
                params = DOCUMENTED[name].split(", ") if name in DOCUMENTED else prototype_names(text, name, count)
                if params is None:
                    problems.append(f"{name}: no named prototype with {count} parameters")
                    continue
                line = f"{name}({', '.join(params)})"
            actual = line[line.index("(") + 1 : -1]
            if len([p for p in actual.split(", ") if p]) != count:
                problems.append(f"{name}: expected {count} parameters in {line}")
            lines.append(line)
    if problems:
        sys.exit("\n".join(problems))
    body = "\n".join(lines)
    with open(output, "w", encoding="ascii") as f:
        f.write("// Generated by tools/win32sig/generate_win32_signatures.py from the mingw-w64\n")
        f.write("// headers; do not edit.\n")
        f.write('#include "analysis/Win32Signature.h"\n\nnamespace kx {\n\n')
        f.write("std::string_view Win32Signature::embeddedText() {\n")
        f.write('    static constexpr std::string_view text = R"(' + body + ')";\n')
        f.write("    return text;\n}\n\n} // namespace kx\n")
    print(f"{len(lines)} lines, {len(body)} bytes -> {output}")


if __name__ == "__main__":
    main()
