// The system settings store: texts under keys of the system settings file.
#pragma once

#include <memory>

// Reads the settings. A reader sees the file as it was at its first read and
// keeps that view for its own lifetime; make a new reader to see later writes.
// The reads are non-const because the first one loads the file.
class NimbConf {
public:
    NimbConf();
    ~NimbConf();
    NimbConf(const NimbConf&) = delete;
    NimbConf& operator=(const NimbConf&) = delete;

    // The stored text, or defaultValue when the key is not stored; never null.
    // The text stays valid for the reader's lifetime.
    const char* Info(const char* key, const char* defaultValue);
    // The stored text as an int, or defaultValue when the key is not stored or
    // its text is not a whole decimal number in int range.
    int InfoInt(const char* key, int defaultValue);
    // Whether the stored text equals value; defaultValue when not stored.
    bool InfoCheckValue(const char* key, const char* value, bool defaultValue);

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

extern "C" {
// Stores value under key. 0 when written, any other value on failure, in
// which case the stored settings are unchanged.
int PLIXINFOSetKeyValue(const char* key, const char* value);
}
