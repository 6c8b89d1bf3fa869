/*
 * Turns a raw 32-bit argument value into the constant names that source code would use for it. The
 * table maps each kind to an ordered list of values and names, plus a mark that says whether the
 * values combine as flags. render first looks for an entry equal to the whole value; only for flag
 * kinds does it then split the value, taking away the bits of one entry after another. The order
 * of the entries therefore decides both which name wins and how the text reads.
 */
#include "analysis/Win32Constants.h"

#include "executables/ExecutableText.h"

namespace kx {

const std::map<std::string, Win32Constants::ConstantSet, std::less<>>& Win32Constants::sets() {
    // Built on the first call and constant afterwards, so references into it stay valid between
    // calls. In a flag set, an entry of several bits has to stand before the entries for its
    // parts: WS_CAPTION (0xC00000) or KEY_READ (0x20019) would otherwise lose bits to a smaller
    // entry and not be named. Negative arguments are stored as their 32-bit pattern, so
    // STD_INPUT_HANDLE, which is -10, stands as 0xFFFFFFF6.
    static const std::map<std::string, ConstantSet, std::less<>> table = {
        {"bool", {false, {{0x0, "FALSE"}, {0x1, "TRUE"}}}},
        {"access",
         {true,
          {{0x10000000, "GENERIC_ALL"}, {0x20000000, "GENERIC_EXECUTE"}, {0x40000000, "GENERIC_WRITE"},
           {0x80000000, "GENERIC_READ"}}}},
        {"share", {true, {{0x0, "0"}, {0x1, "FILE_SHARE_READ"}, {0x2, "FILE_SHARE_WRITE"}, {0x4, "FILE_SHARE_DELETE"}}}},
        {"creation",
         {false,
          {{0x1, "CREATE_NEW"}, {0x2, "CREATE_ALWAYS"}, {0x3, "OPEN_EXISTING"}, {0x4, "OPEN_ALWAYS"},
           {0x5, "TRUNCATE_EXISTING"}}}},
        {"fileattr",
         {true,
          {{0x80, "FILE_ATTRIBUTE_NORMAL"}, {0x1, "FILE_ATTRIBUTE_READONLY"}, {0x2, "FILE_ATTRIBUTE_HIDDEN"},
           {0x4, "FILE_ATTRIBUTE_SYSTEM"}, {0x10, "FILE_ATTRIBUTE_DIRECTORY"}, {0x20, "FILE_ATTRIBUTE_ARCHIVE"},
           {0x100, "FILE_ATTRIBUTE_TEMPORARY"}, {0x80000000, "FILE_FLAG_WRITE_THROUGH"},
           {0x40000000, "FILE_FLAG_OVERLAPPED"}, {0x20000000, "FILE_FLAG_NO_BUFFERING"},
           {0x10000000, "FILE_FLAG_RANDOM_ACCESS"}, {0x8000000, "FILE_FLAG_SEQUENTIAL_SCAN"},
           {0x4000000, "FILE_FLAG_DELETE_ON_CLOSE"}, {0x2000000, "FILE_FLAG_BACKUP_SEMANTICS"}}}},
        {"movemethod", {false, {{0x0, "FILE_BEGIN"}, {0x1, "FILE_CURRENT"}, {0x2, "FILE_END"}}}},
        {"stdhandle",
         {false, {{0xFFFFFFF6, "STD_INPUT_HANDLE"}, {0xFFFFFFF5, "STD_OUTPUT_HANDLE"}, {0xFFFFFFF4, "STD_ERROR_HANDLE"}}}},
        {"timeout", {false, {{0xFFFFFFFF, "INFINITE"}}}},
        {"procflags",
         {true,
          {{0x8000000, "CREATE_NO_WINDOW"}, {0x10, "CREATE_NEW_CONSOLE"}, {0x4, "CREATE_SUSPENDED"},
           {0x8, "DETACHED_PROCESS"}}}},
        // Two values of PROCESS_ALL_ACCESS: newer and older Windows versions.
        {"procaccess",
         {true,
          {{0x1FFFFF, "PROCESS_ALL_ACCESS"}, {0x1F0FFF, "PROCESS_ALL_ACCESS"}, {0x1, "PROCESS_TERMINATE"},
           {0x2, "PROCESS_CREATE_THREAD"}, {0x8, "PROCESS_VM_OPERATION"}, {0x10, "PROCESS_VM_READ"},
           {0x20, "PROCESS_VM_WRITE"}, {0x40, "PROCESS_DUP_HANDLE"}, {0x400, "PROCESS_QUERY_INFORMATION"},
           {0x100000, "SYNCHRONIZE"}}}},
        {"alloctype",
         {true,
          {{0x1000, "MEM_COMMIT"}, {0x2000, "MEM_RESERVE"}, {0x4000, "MEM_DECOMMIT"}, {0x8000, "MEM_RELEASE"},
           {0x80000, "MEM_RESET"}}}},
        {"protect",
         {false,
          {{0x1, "PAGE_NOACCESS"}, {0x2, "PAGE_READONLY"}, {0x4, "PAGE_READWRITE"}, {0x8, "PAGE_WRITECOPY"},
           {0x10, "PAGE_EXECUTE"}, {0x20, "PAGE_EXECUTE_READ"}, {0x40, "PAGE_EXECUTE_READWRITE"},
           {0x80, "PAGE_EXECUTE_WRITECOPY"}}}},
        {"mapaccess",
         {true,
          {{0xF001F, "FILE_MAP_ALL_ACCESS"}, {0x1, "FILE_MAP_COPY"}, {0x2, "FILE_MAP_WRITE"}, {0x4, "FILE_MAP_READ"},
           {0x20, "FILE_MAP_EXECUTE"}}}},
        {"heapflags", {true, {{0x1, "HEAP_NO_SERIALIZE"}, {0x4, "HEAP_GENERATE_EXCEPTIONS"}, {0x8, "HEAP_ZERO_MEMORY"}}}},
        // LocalAlloc and GlobalAlloc share the values under two prefixes.
        {"lmem", {true, {{0x42, "LHND/GHND"}, {0x40, "LPTR/GPTR"}, {0x2, "MOVEABLE"}, {0x0, "FIXED"}}}},
        {"codepage", {false, {{0x0, "CP_ACP"}, {0x1, "CP_OEMCP"}, {0xFDE9, "CP_UTF8"}}}},
        {"msgbox",
         {true,
          {{0x0, "MB_OK"}, {0x1, "MB_OKCANCEL"}, {0x2, "MB_ABORTRETRYIGNORE"}, {0x3, "MB_YESNOCANCEL"},
           {0x4, "MB_YESNO"}, {0x5, "MB_RETRYCANCEL"}, {0x10, "MB_ICONERROR"}, {0x20, "MB_ICONQUESTION"},
           {0x30, "MB_ICONEXCLAMATION"}, {0x40, "MB_ICONINFORMATION"}}}},
        {"showcmd",
         {false,
          {{0x0, "SW_HIDE"}, {0x1, "SW_SHOWNORMAL"}, {0x2, "SW_SHOWMINIMIZED"}, {0x3, "SW_SHOWMAXIMIZED"},
           {0x4, "SW_SHOWNOACTIVATE"}, {0x5, "SW_SHOW"}, {0x6, "SW_MINIMIZE"}, {0x7, "SW_SHOWMINNOACTIVE"},
           {0x8, "SW_SHOWNA"}, {0x9, "SW_RESTORE"}, {0xA, "SW_SHOWDEFAULT"}}}},
        {"wstyle",
         {true,
          {{0xC00000, "WS_CAPTION"}, {0x80000000, "WS_POPUP"}, {0x40000000, "WS_CHILD"}, {0x20000000, "WS_MINIMIZE"},
           {0x10000000, "WS_VISIBLE"}, {0x8000000, "WS_DISABLED"}, {0x4000000, "WS_CLIPSIBLINGS"},
           {0x2000000, "WS_CLIPCHILDREN"}, {0x1000000, "WS_MAXIMIZE"}, {0x200000, "WS_VSCROLL"},
           {0x100000, "WS_HSCROLL"}, {0x80000, "WS_SYSMENU"}, {0x40000, "WS_THICKFRAME"}, {0x20000, "WS_MINIMIZEBOX"},
           {0x10000, "WS_MAXIMIZEBOX"}}}},
        {"wm",
         {false,
          {{0x1, "WM_CREATE"},       {0x2, "WM_DESTROY"},       {0x3, "WM_MOVE"},          {0x5, "WM_SIZE"},
           {0x6, "WM_ACTIVATE"},     {0x7, "WM_SETFOCUS"},      {0x8, "WM_KILLFOCUS"},     {0xC, "WM_SETTEXT"},
           {0xD, "WM_GETTEXT"},      {0xE, "WM_GETTEXTLENGTH"}, {0xF, "WM_PAINT"},         {0x10, "WM_CLOSE"},
           {0x12, "WM_QUIT"},        {0x14, "WM_ERASEBKGND"},   {0x18, "WM_SHOWWINDOW"},   {0x4E, "WM_NOTIFY"},
           {0x100, "WM_KEYDOWN"},    {0x101, "WM_KEYUP"},       {0x102, "WM_CHAR"},        {0x110, "WM_INITDIALOG"},
           {0x111, "WM_COMMAND"},    {0x112, "WM_SYSCOMMAND"},  {0x113, "WM_TIMER"},       {0x200, "WM_MOUSEMOVE"},
           {0x201, "WM_LBUTTONDOWN"}, {0x202, "WM_LBUTTONUP"},  {0x204, "WM_RBUTTONDOWN"}, {0x205, "WM_RBUTTONUP"},
           {0x400, "WM_USER"}}}},
        {"hkey",
         {false,
          {{0x80000000, "HKEY_CLASSES_ROOT"}, {0x80000001, "HKEY_CURRENT_USER"}, {0x80000002, "HKEY_LOCAL_MACHINE"},
           {0x80000003, "HKEY_USERS"}, {0x80000005, "HKEY_CURRENT_CONFIG"}}}},
        {"regaccess",
         {true,
          {{0xF003F, "KEY_ALL_ACCESS"}, {0x20019, "KEY_READ"}, {0x20006, "KEY_WRITE"}, {0x1, "KEY_QUERY_VALUE"},
           {0x2, "KEY_SET_VALUE"}, {0x4, "KEY_CREATE_SUB_KEY"}, {0x8, "KEY_ENUMERATE_SUB_KEYS"}, {0x10, "KEY_NOTIFY"},
           {0x20, "KEY_CREATE_LINK"}, {0x100, "KEY_WOW64_64KEY"}, {0x200, "KEY_WOW64_32KEY"}}}},
        {"regtype",
         {false,
          {{0x0, "REG_NONE"}, {0x1, "REG_SZ"}, {0x2, "REG_EXPAND_SZ"}, {0x3, "REG_BINARY"}, {0x4, "REG_DWORD"},
           {0x7, "REG_MULTI_SZ"}, {0xB, "REG_QWORD"}}}},
        {"af", {false, {{0x2, "AF_INET"}, {0x17, "AF_INET6"}}}},
        {"socktype", {false, {{0x1, "SOCK_STREAM"}, {0x2, "SOCK_DGRAM"}, {0x3, "SOCK_RAW"}}}},
    };
    return table;
}

std::optional<std::string> Win32Constants::render(std::uint32_t value, std::string_view kind) {
    const auto& all = sets();
    // The transparent std::less<> of the map lets the string_view be looked up without building a
    // std::string.
    const auto it = all.find(kind);
    if (it == all.end()) return std::nullopt;
    const ConstantSet& set = it->second;
    // The whole value is tried first for both sorts of set. This is the only place where an entry
    // of zero can match, such as FALSE or FIXED, and it gives a combined value its own name before
    // it can be split up.
    for (const auto& [entryValue, name] : set.entries)
        if (entryValue == value) return name;
    // Zero has no bits to split, and the values of a plain enumeration must not be combined: 6 as
    // "creation" gives nothing rather than CREATE_ALWAYS joined with OPEN_ALWAYS.
    if (value == 0 || !set.isFlags) return std::nullopt;
    // The running remainder decides, so bits taken by an earlier entry are not named twice.
    std::uint32_t remainder = value;
    std::string text;
    for (const auto& [entryValue, name] : set.entries) {
        // An entry of zero would pass the mask test for every value, so it is skipped. The
        // comparison with entryValue asks for all bits of an entry, not just some of them.
        if (entryValue == 0 || (remainder & entryValue) != entryValue) continue;
        if (!text.empty()) text += " | ";
        text += name;
        // For 0x2001F as "regaccess", KEY_READ takes 0x20019 and leaves 0x6. KEY_WRITE (0x20006)
        // no longer fits because bit 0x20000 is gone, so the rest is named KEY_SET_VALUE |
        // KEY_CREATE_SUB_KEY.
        remainder &= ~entryValue;
    }
    // Tested before the leftover bits are added, so a value without a single named bit gives
    // nothing instead of a bare number.
    if (text.empty()) return std::nullopt;
    // Unnamed bits stay visible: 0x3001 as "alloctype" becomes MEM_COMMIT | MEM_RESERVE followed
    // by the remaining 1 in hexadecimal.
    if (remainder != 0) text += " | " + hexText(remainder);
    return text;
}

} // namespace kx
