/*
 * Limits how often a client's refused logins become events, and makes the username in them fit to
 * show. Refused keeps one ClientState per client under the mutex, adding to pending until the
 * interval has passed and then returning the sum. ShownUsername builds its text piece by piece
 * from ShownCharacter and shares no state with the spacing.
 */
#include "server/web/accounts/refused_logins.h"

#include "server/web/accounts/login_throttle.h"
#include "support/text/utf8.h"

namespace web {

std::optional<std::uint64_t> RefusedLoginSpacing::Refused(const std::string& address) {
    const std::int64_t now = clock_.SteadyNow();
    std::lock_guard<std::mutex> lock(mutex_);
    // Sweeping comes before the lookup, so it cannot erase the entry that found points to.
    if (clients_.size() >= kClientsBeforeSweep) ForgetQuietClients(now);
    const std::string client = LoginClientOf(address);
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        clients_.emplace(client, ClientState{now, 0});
        return 1;
    }
    ClientState& state = found->second;
    ++state.pending;
    // With refusals at seconds 0, 10 and 70, the calls return 1, nothing, and 2.
    if (now - state.recordedAt < kIntervalSeconds) return std::nullopt;
    const std::uint64_t count = state.pending;
    state = ClientState{now, 0};
    return count;
}

void RefusedLoginSpacing::ForgetQuietClients(std::int64_t now) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        // A client with pending refusals stays, or their count would be lost. Dropping a quiet one
        // changes no result: its next refusal returns 1 either way.
        const bool quiet = it->second.pending == 0 && now - it->second.recordedAt >= kIntervalSeconds;
        it = quiet ? clients_.erase(it) : std::next(it);
    }
}

namespace {

// The character of sent at position as it is shown, moving position past
// it; how many characters the shown text holds goes to shownCharacters.
std::string ShownCharacter(const std::string& sent, std::size_t& position, std::size_t& shownCharacters) {
    const std::size_t length = tav_support::Utf8SequenceLength(sent, position);
    const unsigned char byte = static_cast<unsigned char>(sent[position]);
    // C1 controls are the two-byte sequences 0xC2 0x80 to 0xC2 0x9F.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(sent[position + 1]) <= 0x9F;
    std::string shown;
    // The backslash is escaped too, so a typed "\x41" cannot pass for an escape made here.
    if (length == 0 || byte < 0x20 || byte == 0x7F || byte == '\\' || c1) {
        // An invalid byte is consumed singly, so the caller's loop always advances.
        const std::size_t bytes = length == 0 ? 1 : length;
        for (std::size_t i = 0; i < bytes; ++i) {
            tav_support::AppendHexEscape("\\x", static_cast<unsigned char>(sent[position + i]), shown,
                                         tav_support::HexCase::kUpper);
        }
        position += bytes;
        shownCharacters = shown.size();
        return shown;
    }
    shown.assign(sent, position, length);
    position += length;
    shownCharacters = 1;
    return shown;
}

}  // namespace

std::string ShownUsername(const std::string& sent) {
    static const char kCut[] = "...";
    const std::size_t roomBeforeCut = kShownUsernameCharacters - (sizeof kCut - 1);
    std::string shown;
    std::size_t characters = 0;
    std::size_t keptBytes = 0;  // the part of shown that fits before a cut
    for (std::size_t position = 0; position < sent.size();) {
        std::size_t pieceCharacters = 0;
        const std::string piece = ShownCharacter(sent, position, pieceCharacters);
        // Exactly 64 characters stay whole; with 70 plain letters the 65th triggers the cut,
        // leaving 61 and the dots.
        if (characters + pieceCharacters > kShownUsernameCharacters) {
            shown.resize(keptBytes);
            return shown + kCut;
        }
        shown += piece;
        characters += pieceCharacters;
        // Marks the end of a whole piece, so a cut splits neither an escape nor a UTF-8 sequence.
        if (characters <= roomBeforeCut) keptBytes = shown.size();
    }
    return shown;
}

}  // namespace web
