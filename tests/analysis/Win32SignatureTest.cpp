// The embedded Windows API signatures and constant sets: the table's shape,
// the lines that name constant sets, lookups of import names and rendering.
#include "analysis/Win32Constants.h"
#include "analysis/Win32Signature.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kx;

namespace {

// Writes a signature in the form of the expected lines below, with a colon and the kind after a
// parameter that has one, as in "Sleep(dwMilliseconds:timeout)". The spacing matters, because the
// results are compared as whole strings.
std::string lineOf(const Win32Signature& signature) {
    std::string text = signature.name + "(";
    for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
        if (i) text += ", ";
        text += signature.parameters[i].name;
        if (signature.parameters[i].kind) text += ":" + *signature.parameters[i].kind;
    }
    return text + ")";
}

TEST(Win32Signature, TableHasTheFunctionsByParameterCount) {
    const auto& all = Win32Signature::all();
    // The counts in the expected map below add up to this total, so adding or removing a function
    // means changing both.
    ASSERT_EQ(all.size(), 233u);
    std::map<std::size_t, int> byCount;
    std::set<std::string> names;
    for (const Win32Signature& signature : all) {
        ++byCount[signature.parameters.size()];
        // insert reports false for a name already present, which catches a function listed twice.
        EXPECT_TRUE(names.insert(signature.name).second) << signature.name;
        for (const Win32Parameter& parameter : signature.parameters)
            EXPECT_FALSE(parameter.name.empty()) << signature.name;
    }
    const std::map<std::size_t, int> expected{{0, 15}, {1, 78}, {2, 59}, {3, 28}, {4, 19}, {5, 15},
                                              {6, 7},  {7, 3},  {8, 5},  {9, 2},  {10, 1}, {12, 1}};
    // Comparing whole maps also fails when a function appears with a parameter count that has no
    // entry, such as 11.
    EXPECT_EQ(byCount, expected);
    // The text must end right at the last signature, without a trailing newline.
    EXPECT_EQ(Win32Signature::embeddedText().back(), ')');
}

TEST(Win32Signature, KindsAreTheGivenLinesAndEverySetIsUsed) {
    // Being a set, this ignores the order of the table. Functions whose parameters have no kind
    // are left out.
    const std::set<std::string> given = {
        "CreateFile(lpFileName, dwDesiredAccess:access, dwShareMode:share, lpSecurityAttributes, dwCreationDisposition:creation, dwFlagsAndAttributes:fileattr, hTemplateFile)",
        "SetFilePointer(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod:movemethod)",
        "CopyFile(lpExistingFileName, lpNewFileName, bFailIfExists:bool)",
        "SetFileAttributes(lpFileName, dwFileAttributes:fileattr)",
        "GetStdHandle(nStdHandle:stdhandle)",
        "CreateProcess(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes, bInheritHandles:bool, dwCreationFlags:procflags, lpEnvironment, lpCurrentDirectory, lpStartupInfo, lpProcessInformation)",
        "OpenProcess(dwDesiredAccess:procaccess, bInheritHandle:bool, dwProcessId)",
        "WaitForSingleObject(hHandle, dwMilliseconds:timeout)",
        "WaitForMultipleObjects(nCount, lpHandles, bWaitAll:bool, dwMilliseconds:timeout)",
        "Sleep(dwMilliseconds:timeout)",
        "CreateEvent(lpEventAttributes, bManualReset:bool, bInitialState:bool, lpName)",
        "CreateMutex(lpMutexAttributes, bInitialOwner:bool, lpName)",
        "VirtualAlloc(lpAddress, dwSize, flAllocationType:alloctype, flProtect:protect)",
        "VirtualFree(lpAddress, dwSize, dwFreeType:alloctype)",
        "VirtualProtect(lpAddress, dwSize, flNewProtect:protect, lpflOldProtect)",
        "HeapCreate(flOptions:heapflags, dwInitialSize, dwMaximumSize)",
        "HeapAlloc(hHeap, dwFlags:heapflags, dwBytes)",
        "HeapReAlloc(hHeap, dwFlags:heapflags, lpMem, dwBytes)",
        "HeapFree(hHeap, dwFlags:heapflags, lpMem)",
        "LocalAlloc(uFlags:lmem, uBytes)",
        "GlobalAlloc(uFlags:lmem, dwBytes)",
        "CreateFileMapping(hFile, lpFileMappingAttributes, flProtect:protect, dwMaximumSizeHigh, dwMaximumSizeLow, lpName)",
        "MapViewOfFile(hFileMappingObject, dwDesiredAccess:mapaccess, dwFileOffsetHigh, dwFileOffsetLow, dwNumberOfBytesToMap)",
        "MultiByteToWideChar(CodePage:codepage, dwFlags, lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar)",
        "WideCharToMultiByte(CodePage:codepage, dwFlags, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte, lpDefaultChar, lpUsedDefaultChar)",
        "MessageBox(hWnd, lpText, lpCaption, uType:msgbox)",
        "CreateWindowEx(dwExStyle, lpClassName, lpWindowName, dwStyle:wstyle, X, Y, nWidth, nHeight, hWndParent, hMenu, hInstance, lpParam)",
        "DefWindowProc(hWnd, Msg:wm, wParam, lParam)",
        "CallWindowProc(lpPrevWndFunc, hWnd, Msg:wm, wParam, lParam)",
        "SendMessage(hWnd, Msg:wm, wParam, lParam)",
        "PostMessage(hWnd, Msg:wm, wParam, lParam)",
        "ShowWindow(hWnd, nCmdShow:showcmd)",
        "MoveWindow(hWnd, X, Y, nWidth, nHeight, bRepaint:bool)",
        "InvalidateRect(hWnd, lpRect, bErase:bool)",
        "EnableWindow(hWnd, bEnable:bool)",
        "RegOpenKeyEx(hKey:hkey, lpSubKey, ulOptions, samDesired:regaccess, phkResult)",
        "RegCreateKeyEx(hKey:hkey, lpSubKey, Reserved, lpClass, dwOptions, samDesired:regaccess, lpSecurityAttributes, phkResult, lpdwDisposition)",
        "RegSetValueEx(hKey, lpValueName, Reserved, dwType:regtype, lpData, cbData)",
        "RegDeleteKey(hKey:hkey, lpSubKey)",
        "ShellExecute(hwnd, lpOperation, lpFile, lpParameters, lpDirectory, nShowCmd:showcmd)",
        "socket(af:af, type:socktype, protocol)",
    };
    // A line entered twice would collapse in the set, and this count would show it.
    ASSERT_EQ(given.size(), 41u);
    std::set<std::string> withKinds;
    std::set<std::string> kindsUsed;
    for (const Win32Signature& signature : Win32Signature::all()) {
        bool hasKind = false;
        for (const Win32Parameter& parameter : signature.parameters)
            if (parameter.kind) {
                hasKind = true;
                kindsUsed.insert(*parameter.kind);
            }
        // One parameter with a kind is enough to bring in the whole line, including the parameters
        // without one.
        if (hasKind) withKinds.insert(lineOf(signature));
    }
    // Equality works in both directions: a kind that was dropped, added or moved to another
    // parameter fails, not just a missing function.
    EXPECT_EQ(withKinds, given);
    std::set<std::string> sets;
    for (const auto& entry : Win32Constants::sets()) sets.insert(entry.first);
    EXPECT_EQ(sets.size(), 25u);
    // A kind without a constant set could not be rendered, and a set without a parameter would be
    // dead data; both break this equality.
    EXPECT_EQ(kindsUsed, sets);
}

TEST(Win32Signature, LookupOfImportNames) {
    struct Case {
        const char* importName;
        const char* signatureName; // nullptr: not found
        std::size_t parameterCount;
    };
    // The name starts after the last colon, so "a:b:KERNEL32.dll:Sleep" looks up "Sleep" and ":::"
    // leaves nothing. Only a final A or W may be dropped, which is why "CreateFileX" fails, and
    // "NoSuchFunctionW" fails because the shortened name is unknown too. Letter case counts, as
    // "createfile" shows.
    const Case cases[] = {
        {"KERNEL32.dll:CreateFileA", "CreateFileA", 7},
        {"KERNEL32.dll:CreateFileW", "CreateFileW", 7},
        {"CreateFile", "CreateFile", 7},
        {"msvcrt.dll:malloc", "malloc", 1},
        {"a:b:KERNEL32.dll:Sleep", "Sleep", 1},
        {"USER32.dll:MessageBoxW", "MessageBoxW", 4},
        {"KERNEL32.dll:NoSuchFunctionW", nullptr, 0},
        {"CreateFileX", nullptr, 0},
        {"KERNEL32.dll:#12", nullptr, 0},
        {"createfile", nullptr, 0},
        {":::", nullptr, 0},
        {"", nullptr, 0},
        // A short name is never stripped: "bA" is not looked up as "b".
        {"bA", nullptr, 0},
        // An exact name wins over stripping: "socket" has no suffix to drop.
        {"WS2_32.dll:socket", "socket", 3},
    };
    for (const Case& c : cases) {
        const auto signature = Win32Signature::lookup(c.importName);
        if (!c.signatureName) {
            EXPECT_FALSE(signature) << c.importName;
            // There is no signature to read here, and the case's parameter count has no meaning.
            continue;
        }
        // This must be an ASSERT, since the following lines dereference the result.
        ASSERT_TRUE(signature) << c.importName;
        // The result carries the name as imported, with its A or W, rather than the name in the
        // table.
        EXPECT_EQ(signature->name, c.signatureName);
        EXPECT_EQ(signature->parameters.size(), c.parameterCount) << c.importName;
    }
    // The suffixed form takes over the parameter list of the plain one.
    EXPECT_EQ(Win32Signature::lookup("KERNEL32.dll:CreateFileW")->parameters,
              Win32Signature::lookup("CreateFile")->parameters);
}

TEST(Win32Signature, CallText) {
    const auto lastError = Win32Signature::lookup("GetLastError");
    ASSERT_TRUE(lastError);
    EXPECT_EQ(Win32Signature::callText(lastError->name, lastError->parameters), "GetLastError()");
    const auto copy = Win32Signature::lookup("KERNEL32.dll:CopyFileA");
    ASSERT_TRUE(copy);
    // bFailIfExists has the kind "bool" in the table, yet the call text shows just the parameter
    // names.
    EXPECT_EQ(Win32Signature::callText(copy->name, copy->parameters),
              "CopyFileA(lpExistingFileName, lpNewFileName, bFailIfExists)");
}

// Rendering covers two sorts of set. In a flag set, a value is split into named bits and the
// unnamed rest is appended in hex, but with no named bit at all there is no text. In a set of
// single choices, such as "creation" or "bool", a value without a name gives no text.
TEST(Win32Constants, Render) {
    struct Case {
        std::uint32_t value;
        const char* kind;
        const char* text; // nullptr: nothing
    };
    // A name for the exact value comes before splitting: 3 in "msgbox" is MB_YESNOCANCEL, but 0x13
    // has no name of its own and splits into 1, 2 and 0x10. Likewise 0x43 is 0x42 with 0x1 left
    // over, and 0x80000088 is 0x80 and 0x80000000 with 0x8 left over. Zero gives "0" for "share"
    // but nothing for "access". The names in "wstyle" do not follow numeric order: WS_CAPTION,
    // 0xC00000, precedes WS_VISIBLE, 0x10000000. Negative handles arrive as unsigned, so -11 is
    // 0xFFFFFFF5.
    const Case cases[] = {
        {0xC0000000, "access", "GENERIC_WRITE | GENERIC_READ"},
        {0x10000001, "access", "GENERIC_ALL | 0x1"},
        {0x100000AB, "access", "GENERIC_ALL | 0xAB"},
        {0x100, "access", nullptr},
        {0, "access", nullptr},
        {0, "share", "0"},
        {3, "share", "FILE_SHARE_READ | FILE_SHARE_WRITE"},
        {0x24, "msgbox", "MB_YESNO | MB_ICONQUESTION"},
        {3, "msgbox", "MB_YESNOCANCEL"},
        {0x13, "msgbox", "MB_OKCANCEL | MB_ABORTRETRYIGNORE | MB_ICONERROR"},
        {0x1F0FFF, "procaccess", "PROCESS_ALL_ACCESS"},
        {0x43, "lmem", "LHND/GHND | 0x1"},
        {6, "creation", nullptr},
        {2, "bool", nullptr},
        {0, "bool", "FALSE"},
        {0xFFFFFFF5, "stdhandle", "STD_OUTPUT_HANDLE"},
        {0xFFFFFFFF, "timeout", "INFINITE"},
        {0xF001F, "mapaccess", "FILE_MAP_ALL_ACCESS"},
        {0x80000088, "fileattr", "FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | 0x8"},
        {0x10CF0000, "wstyle", "WS_CAPTION | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX"},
        {1, "nosuchkind", nullptr},
    };
    for (const Case& c : cases) {
        const auto text = Win32Constants::render(c.value, c.kind);
        // Comparing optionals makes a missing text an ordinary failure instead of a dereference of
        // nothing. In the other branch *text is read only when the expectation fails, and then it
        // holds a value.
        if (c.text) EXPECT_EQ(text, std::optional<std::string>(c.text)) << c.kind << " " << c.value;
        else EXPECT_FALSE(text) << c.kind << " " << c.value << " gave " << *text;
    }
}

} // namespace
