#pragma once
// Everything the portable libraries need from the platform and the runtime, handed over
// in one place so tests and the headless harness can substitute any of it.
// Pointers are owned elsewhere and live as long as the program.

namespace dravin {

class Clock;
class CredentialStore;
class DataProtection;
class Environment;
class EventSink;
class MainThread;
class Notifier;
class Runtime;

struct Services {
    Clock* clock = nullptr;
    Environment* environment = nullptr;
    CredentialStore* credentials = nullptr;
    DataProtection* data_protection = nullptr;
    EventSink* events = nullptr;
    MainThread* main_thread = nullptr;
    Notifier* notifier = nullptr;
    Runtime* runtime = nullptr;
};

}  // namespace dravin
