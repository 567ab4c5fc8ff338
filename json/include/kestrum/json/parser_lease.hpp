// The fast parser and its padded input buffer, checked out of a per-thread
// slot for one call and put back afterwards. Checking out (rather than using
// the slot in place) keeps a nested call on the same thread, from a finalizer
// or from user code run by a walk over a borrowed tree, off the buffers that
// the outer call still reads.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include <simdjson.h>

namespace kestrum::json {

struct ParserState;

class ParserLease {
public:
    // Takes the thread's parser, or makes a new one when it is out.
    ParserLease();
    ~ParserLease();
    ParserLease(ParserLease&&) noexcept;
    ParserLease& operator=(ParserLease&&) noexcept;
    ParserLease(const ParserLease&) = delete;
    ParserLease& operator=(const ParserLease&) = delete;

    simdjson::dom::parser& parser() noexcept;
    // Copies text into the padded buffer (which the fast parser needs) and
    // returns a view of the copy; valid until the next call.
    simdjson::padded_string_view pad(std::string_view text);

    // A block for a value tree, kept with the parser so that a thread that
    // checks one document after another writes its trees into memory it has
    // touched before (fresh pages cost more to fault in than the tree costs
    // to build). Empty until a tree has asked for more; valid while the lease lives.
    std::span<std::byte> tree_block() noexcept;
    // A tree needed `bytes` in all: the block is made that large for the next lease.
    void want_tree_block(std::size_t bytes) noexcept;

private:
    std::unique_ptr<ParserState> state_;
};

// The largest document the fast parser takes; larger ones go to the exact parser.
inline constexpr std::size_t MAX_FAST_DOCUMENT = simdjson::SIMDJSON_MAXSIZE_BYTES - simdjson::SIMDJSON_PADDING;

// simdjson skips a byte order mark silently; here it is an error, which every
// route must see before the fast parser does.
constexpr bool starts_with_bom(std::string_view text) noexcept { return text.starts_with("\xEF\xBB\xBF"); }

}  // namespace kestrum::json
