// Writes the inputs of the list benchmarks, the same every run:
//   tav_bench_gen settings                       a 2,000-key settings file (state A) on stdout
//   tav_bench_gen params API VERSION a|b|defaults the "set" parameters of that row's state, on stdout
//   tav_bench_gen proxylist N JSON_FILE LINES_FILE
//   tav_bench_gen whitelist N JSON_FILE LINES_FILE
//   tav_bench_gen proxylist|whitelist N JSON_FILE LINES_FILE changed
// For a list: N items, of which one in twenty repeats an earlier one, all
// shuffled. JSON_FILE gets the "set" parameters {"<name>": [ ... ]}, LINES_FILE
// the same items one a line (the input of the sort -u floor). With "changed",
// the same list but for one distinct item in a hundred, which is replaced by
// an item the plain list does not hold: the list already stored when an
// administrator changes a long list.
//
// Proxy items are distinct, valid addresses and ranges in four forms (bare
// IPv4, IPv4 /24, bare IPv6, upper-case IPv6 /64); whitelist items are
// distinct sites https://h<number>.example.com. Numbers are scrambled with an
// odd multiplier, a bijection, so they stay distinct but come in no order.
#include <json/writer.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/bench_root.h"

namespace {

std::uint32_t Scramble32(std::uint32_t value) { return value * 2654435761u; }
std::uint32_t Scramble24(std::uint32_t value) { return (value * 40503u) & 0xFFFFFFu; }

std::string Ipv4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

// Item k; distinct k give distinct texts within each form, and the forms
// cannot meet (a slash or not, dots or colons).
std::string ProxyItem(std::uint32_t k) {
    const std::uint32_t j = k / 4;
    char text[48];
    switch (k % 4) {
        case 0:
            return Ipv4(Scramble32(j));
        case 1:
            return Ipv4(Scramble24(j) << 8) + "/24";
        case 2: {
            const std::uint32_t s = Scramble32(j);
            std::snprintf(text, sizeof text, "2001:db8:%x:%x::%x", s >> 16, s & 0xFFFF, k % 65535 + 1);
            return text;
        }
        default: {
            const std::uint32_t s = Scramble32(j);
            std::snprintf(text, sizeof text, "2001:DB8:%X:%X::/64", s >> 16, s & 0xFFFF);
            return text;
        }
    }
}

std::string WhitelistItem(std::uint32_t k) {
    return "https://h" + std::to_string(Scramble32(k)) + ".example.com";
}

// Item k of the list; with changed, every hundredth distinct item is taken
// from beyond the distinct items of the plain list (the numbers are
// bijections, so it meets none of them).
std::vector<std::string> Items(const std::string& kind, std::size_t count, bool changed) {
    if (count > 0xFFFFFFu * (changed ? 2 : 4)) throw std::invalid_argument("too many items");
    const std::size_t repeats = count / 20;
    const std::size_t distinct = count - repeats;
    std::vector<std::string> items;
    items.reserve(count);
    for (std::size_t k = 0; k < distinct; ++k) {
        const std::size_t number = changed && k % 100 == 0 ? distinct + k : k;
        const auto index = static_cast<std::uint32_t>(number);
        items.push_back(kind == "proxylist" ? ProxyItem(index) : WhitelistItem(index));
    }
    std::mt19937_64 random(20240601);
    for (std::size_t r = 0; r < repeats; ++r) items.push_back(items[random() % distinct]);
    std::shuffle(items.begin(), items.end(), random);
    return items;
}

void WriteFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

// The "set" row of api/version, as the benchmark program knows it.
const tav_bench::Row* SetRow(const std::string& api, const std::string& version) {
    for (const tav_bench::Row& row : tav_bench::Rows()) {
        if (api == row.apiName && version == std::to_string(row.version) && std::string(row.method) == "set")
            return &row;
    }
    return nullptr;
}

int Usage() {
    std::cerr << "usage: tav_bench_gen settings\n"
                 "       tav_bench_gen params API VERSION a|b|defaults\n"
                 "       tav_bench_gen proxylist|whitelist N JSON_FILE LINES_FILE [changed]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string kind = argc > 1 ? argv[1] : "";
        if (kind == "settings" && argc == 2) {
            std::cout << tav_bench::SettingsFileText(2000, tav_bench::StateASettings());
            return std::cout.flush() ? 0 : 1;
        }
        if (kind == "params" && argc == 5) {
            const tav_bench::Row* row = SetRow(argv[2], argv[3]);
            const std::string state = argv[4];
            if (row == nullptr || (state != "a" && state != "b" && state != "defaults")) return Usage();
            const tav_bench::ParamState which = state == "a"   ? tav_bench::ParamState::A
                                                : state == "b" ? tav_bench::ParamState::B
                                                               : tav_bench::ParamState::Defaults;
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            std::cout << Json::writeString(writer, tav_bench::SetParams(*row, which)) << "\n";
            return std::cout.flush() ? 0 : 1;
        }
        if ((kind != "proxylist" && kind != "whitelist") || argc < 5 || argc > 6) return Usage();
        const bool changed = argc == 6;
        if (changed && std::string(argv[5]) != "changed") return Usage();
        char* end = nullptr;
        const unsigned long long count = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0') return Usage();

        const std::vector<std::string> items = Items(kind, static_cast<std::size_t>(count), changed);
        std::string json = "{\"" + kind + "\": [";
        std::string lines;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The texts need no JSON escaping: digits, letters, '.', ':', '/'.
            json += (i == 0 ? "\"" : ", \"") + items[i] + "\"";
            lines += items[i] + "\n";
        }
        json += "]}\n";
        WriteFile(argv[3], json);
        WriteFile(argv[4], lines);
    } catch (const std::exception& error) {
        std::cerr << "tav_bench_gen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
