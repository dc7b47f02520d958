// The installer's and the uninstaller's own helper, run from their temporary
// folder (never installed). Windows' audio-gateway service, BTAGService,
// through the service control manager's own calls (Wine's "sc" has no
// "config"), and the running programs, ended as logout ends them:
//
//   setuphelper record          the service's start type and whether it runs,
//                               under HKLM\Software\Kestrolune, unless a
//                               record is already there (an upgrade)
//   setuphelper restore         gives the service back as recorded, then
//                               drops the record
//   setuphelper close DIR LIST  ends every program started from DIR with the
//                               end-of-session messages; adds their file
//                               names to LIST, one a line
//   setuphelper start DIR LIST  starts the programs named in LIST from DIR
//
// Exit status: 0 done, 2 wrong arguments, 3 a call failed, 4 a program
// still runs.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

enum Status { Done = 0, Usage = 2, Failed = 3, StillRunning = 4 };

const wchar_t kService[] = L"BTAGService";
const wchar_t kRecordKey[] = L"Software\\Kestrolune";
const wchar_t kStartValue[] = L"BTAGServiceStart"; // written last: the record is whole
const wchar_t kRunningValue[] = L"BTAGServiceRunning";
const DWORD kMissing = 0xFFFFFFFF; // the start type of a service that does not exist

struct ServiceHandle
{
    explicit ServiceHandle(SC_HANDLE handle) : handle(handle) {}
    ~ServiceHandle()
    {
        if (handle)
            CloseServiceHandle(handle);
    }
    ServiceHandle(const ServiceHandle &) = delete;
    ServiceHandle &operator=(const ServiceHandle &) = delete;
    SC_HANDLE handle;
};

int failed(const char *what)
{
    std::fprintf(stderr, "setuphelper: %s failed: %lu\n", what, GetLastError());
    return Failed;
}

bool readDword(HKEY key, const wchar_t *name, DWORD &value)
{
    DWORD size = sizeof value;
    DWORD type = 0;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) == ERROR_SUCCESS
        && type == REG_DWORD;
}

bool writeDword(HKEY key, const wchar_t *name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value)
        == ERROR_SUCCESS;
}

int record()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return failed("RegCreateKeyExW");
    DWORD start = 0;
    if (readDword(key, kStartValue, start)) {
        // The first install's record: what is there now may be our own doing.
        RegCloseKey(key);
        return Done;
    }
    DWORD running = 0;
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.handle) {
        RegCloseKey(key);
        return failed("OpenSCManagerW");
    }
    const ServiceHandle service(OpenServiceW(manager.handle, kService, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!service.handle) {
        if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
            RegCloseKey(key);
            return failed("OpenServiceW");
        }
        start = kMissing;
    } else {
        DWORD size = 0;
        QueryServiceConfigW(service.handle, nullptr, 0, &size);
        std::vector<BYTE> buffer(size ? size : sizeof(QUERY_SERVICE_CONFIGW));
        auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data());
        SERVICE_STATUS status = {};
        if (!QueryServiceConfigW(service.handle, config, static_cast<DWORD>(buffer.size()), &size)
            || !QueryServiceStatus(service.handle, &status)) {
            RegCloseKey(key);
            return failed("QueryServiceConfigW/QueryServiceStatus");
        }
        start = config->dwStartType;
        running = status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING;
    }
    const bool written = writeDword(key, kRunningValue, running) && writeDword(key, kStartValue, start);
    RegCloseKey(key);
    return written ? Done : failed("RegSetValueExW");
}

int restore()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return Done; // nothing recorded, nothing to give back
    DWORD start = kMissing;
    DWORD running = 0;
    const bool recorded = readDword(key, kStartValue, start) && readDword(key, kRunningValue, running);
    RegCloseKey(key);
    // A service missing at install is left alone, one disabled then stays so.
    if (recorded && start != kMissing && start != SERVICE_DISABLED) {
        const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager.handle)
            return failed("OpenSCManagerW");
        const ServiceHandle service(
            OpenServiceW(manager.handle, kService, SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS));
        if (service.handle) {
            if (!ChangeServiceConfigW(service.handle, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr))
                return failed("ChangeServiceConfigW"); // the record stays for another try
            if (running && !StartServiceW(service.handle, 0, nullptr)
                && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
                return failed("StartServiceW");
        } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
            return failed("OpenServiceW");
        }
    }
    const LSTATUS deleted = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, KEY_WOW64_64KEY, 0);
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND ? Done : failed("RegDeleteKeyExW");
}

struct Program
{
    DWORD id;
    HANDLE process;
    std::wstring fileName;
    std::vector<HWND> windows;
};

struct Search
{
    std::wstring folder; // lower case, without a trailing backslash
    std::vector<Program> programs;
};

std::wstring lower(std::wstring text)
{
    if (!text.empty())
        CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

BOOL CALLBACK collect(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<Search *>(data);
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    for (Program &program : search->programs) {
        if (program.id == id) {
            program.windows.push_back(window);
            return TRUE;
        }
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
    if (!process)
        return TRUE;
    wchar_t path[MAX_PATH * 2];
    DWORD size = sizeof path / sizeof *path;
    const std::wstring image = QueryFullProcessImageNameW(process, 0, path, &size) ? lower(path) : std::wstring();
    const size_t slash = image.rfind(L'\\');
    if (slash == std::wstring::npos || image.compare(0, slash, search->folder) != 0 || slash != search->folder.size()) {
        CloseHandle(process);
        return TRUE;
    }
    search->programs.push_back({id, process, image.substr(slash + 1), {window}});
    return TRUE;
}

int close(const std::wstring &folder, const wchar_t *listPath)
{
    Search search;
    search.folder = lower(folder);
    while (!search.folder.empty() && search.folder.back() == L'\\')
        search.folder.pop_back();
    EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    // As at logout: every window is asked, then told the session ends. The
    // program stops and ends while it handles the second message.
    const UINT flags = SMTO_ABORTIFHUNG;
    for (const Program &program : search.programs) {
        DWORD_PTR answer = 0;
        for (HWND window : program.windows)
            SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, flags, 5000, &answer);
        for (HWND window : program.windows) {
            if (WaitForSingleObject(program.process, 0) == WAIT_OBJECT_0)
                break;
            SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, flags, 15000, &answer);
        }
    }
    int status = Done;
    std::wstring list;
    for (const Program &program : search.programs) {
        if (WaitForSingleObject(program.process, 30000) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "setuphelper: %ls still runs\n", program.fileName.c_str());
            status = StillRunning;
        } else if (list.find(program.fileName + L"\n") == std::wstring::npos) {
            list += program.fileName + L"\n";
        }
        CloseHandle(program.process);
    }
    FILE *file = _wfopen(listPath, L"ab");
    if (!file)
        return failed("_wfopen");
    std::fprintf(file, "%ls", list.c_str());
    return std::fclose(file) == 0 ? status : failed("fclose");
}

// Started as the user of the desktop's shell, not as the administrator
// that runs the installer; where that cannot be had, as the installer's user.
bool startAsShellUser(std::wstring commandLine, const std::wstring &folder, PROCESS_INFORMATION &started)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    DWORD shellId = 0;
    if (HWND shell = GetShellWindow())
        GetWindowThreadProcessId(shell, &shellId);
    bool done = false;
    if (HANDLE shellProcess = shellId ? OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shellId) : nullptr) {
        HANDLE token = nullptr;
        HANDLE primary = nullptr;
        if (OpenProcessToken(shellProcess, TOKEN_DUPLICATE, &token)
            && DuplicateTokenEx(token, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT
                                    | TOKEN_ADJUST_SESSIONID, nullptr, SecurityImpersonation, TokenPrimary, &primary))
            done = CreateProcessWithTokenW(primary, 0, nullptr, &commandLine[0], 0, nullptr, folder.c_str(), &startup,
                                           &started);
        if (primary)
            CloseHandle(primary);
        if (token)
            CloseHandle(token);
        CloseHandle(shellProcess);
    }
    return done
        || CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                          &started);
}

int start(const std::wstring &folder, const wchar_t *listPath)
{
    FILE *file = _wfopen(listPath, L"rb");
    if (!file)
        return Done; // nothing was ended
    int status = Done;
    char line[MAX_PATH];
    while (std::fgets(line, sizeof line, file)) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        if (name.empty() || name.find_first_of("\\/\"") != std::string::npos)
            continue;
        const std::wstring program = folder + L"\\" + std::wstring(name.begin(), name.end());
        PROCESS_INFORMATION started = {};
        if (!startAsShellUser(L"\"" + program + L"\"", folder, started)) {
            status = failed("CreateProcessW");
            continue;
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    std::fclose(file);
    return status;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (argc == 2 && command == L"record")
        return record();
    if (argc == 2 && command == L"restore")
        return restore();
    if (argc == 4 && command == L"close")
        return close(argv[2], argv[3]);
    if (argc == 4 && command == L"start")
        return start(argv[2], argv[3]);
    std::fprintf(stderr, "usage: setuphelper record | restore | close DIR LIST | start DIR LIST\n");
    return Usage;
}
