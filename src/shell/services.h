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
class MainThread;
class Notifier;
class ProcessProbe;
class Runtime;
class ToolOutputSink;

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
    // What the job library does with each output line of a tool run made for a job; null
    // until the job library supplies it (the lines then only enter the run's log).
    ToolOutputSink* tool_output = nullptr;
    // Shows the exports folder in the file manager; null where nothing can show it.
    FolderOpener* folder_opener = nullptr;
    // Whether the App Store client runs (its stale cookie lock may then not be removed); null
    // counts as "not running".
    ProcessProbe* processes = nullptr;
};

}  // namespace dravin
