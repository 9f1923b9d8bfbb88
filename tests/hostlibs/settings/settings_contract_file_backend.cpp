// The contract backend on the file-backed host libraries: a temporary root
// for each test, events read back from the event log file.
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/hostlibs/settings/settings_contract_backend.h"
#include "tests/testing/temp_root.h"

namespace settings_contract {
namespace {

class FileBackend : public Backend {
public:
    std::vector<Event> Events() const override {
        std::vector<Event> events;
        std::istringstream log(root_.Read("var/log/events.jsonl"));
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        for (std::string line; std::getline(log, line);) {
            Json::Value value;
            std::string errors;
            if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors)) {
                throw std::runtime_error("event line is not JSON: " + line);
            }
            Event event{value["type"].asInt(),
                        value["level"].asInt(),
                        static_cast<std::uint32_t>(std::stoul(value["id"].asString(), nullptr, 16)),
                        {}};
            for (const Json::Value& arg : value["args"]) event.args.push_back(arg.asString());
            events.push_back(event);
        }
        return events;
    }

    // The lock file cannot be opened while a folder stands in its place;
    // reads still work.
    void MakeWritesFail() override {
        const std::string lock = root_.File("etc/system.conf.lock");
        std::filesystem::remove(lock);
        std::filesystem::create_directories(lock);
    }

    // The log's folder cannot be made while a file stands in its place.
    void MakeEventLogFail() override { root_.Write("var/log", ""); }

private:
    test_support::TempRoot root_;
    test_support::ScopedRootEnv env_{root_.Path()};
};

}  // namespace

std::unique_ptr<Backend> Backend::Make() { return std::make_unique<FileBackend>(); }

}  // namespace settings_contract
