#pragma once
// Everything the portable libraries need from the platform and the runtime, handed over
// in one place so tests and the headless harness can substitute any of it.
// Pointers are owned elsewhere and live as long as the program. Some are filled in only once
// the window exists (events, application), so code reads them when it runs and never keeps a
// copy taken earlier.

namespace dravin {

class Application;
class Clock;
class CredentialStore;
class DataProtection;
class Environment;
class EventSink;
class FolderOpener;
class HttpClient;
class MainThread;
class Notifier;
class ProcessProbe;
class Runtime;
class ToolOutputSink;
class TrayHost;
class UpdateLauncher;
class UpdateTrust;

struct Services {
    Clock* clock = nullptr;
    Environment* environment = nullptr;
    CredentialStore* credentials = nullptr;
    DataProtection* data_protection = nullptr;
    EventSink* events = nullptr;
    MainThread* main_thread = nullptr;
    Notifier* notifier = nullptr;
    Runtime* runtime = nullptr;
    // The keychain passphrase of earlier releases; null means the build's DRAVIN_LEGACY_PASSPHRASE.
    const char* legacy_passphrase = nullptr;
    // The desktop application (windows, exit); null in the headless harness.
    Application* application = nullptr;
    // The tray icon; null where there is none (the headless harness), which counts as a
    // tray that no host shows.
    TrayHost* tray = nullptr;
    // What the job library does with each output line of a tool run made for a job; null
    // until the job library supplies it (the lines then only enter the run's log).
    ToolOutputSink* tool_output = nullptr;
    // Whether the App Store client runs (its stale cookie lock may then not be removed); null
    // counts as "not running".
    ProcessProbe* processes = nullptr;
    // Shows the exports folder in the file manager; null where nothing can show it.
    FolderOpener* folder_opener = nullptr;
    // The HTTPS client of the vendor service; null means a libcurl client with the system's
    // trust store.
    HttpClient* http = nullptr;
    // The vendor service's base URL; null means the build's DRAVIN_SERVICE_URL.
    const char* service_url = nullptr;
    // The vendor-signature check of a downloaded release and the start of a checked one.
    UpdateTrust* update_trust = nullptr;
    UpdateLauncher* update_launcher = nullptr;
};

}  // namespace dravin
