#include "kestrum/json/parser_lease.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "kestrum/json/large_memory.hpp"

namespace kestrum::json {

namespace {

// The value tree of a retained document takes up to about four times its size.
constexpr std::size_t RETAINED_TREE = 4 * RETAINED_CAPACITY;

// Copies text into buf (of at least text.size() + SIMDJSON_PADDING bytes) and
// pads it. A closing bracket as the first padding byte would make the
// parser's bracket check scan the whole document; NUL also ends a number token.
void copy_padded(char* buf, std::string_view text) noexcept {
    std::memcpy(buf, text.data(), text.size());
    std::memset(buf + text.size(), 0, simdjson::SIMDJSON_PADDING);
}

// simdjson makes its buffers through operator new. Before they are freed,
// their pages go back to the system here (large_memory.hpp says why the
// allocator would keep them). The sizes are the least that simdjson
// allocates for the capacities it reports.
void discard_parser_pages(simdjson::dom::parser& parser) noexcept {
    const std::size_t doc = parser.doc.capacity();
    discard_pages(parser.doc.tape.get(), 8 * doc);
    discard_pages(parser.doc.string_buf.get(), 5 * doc / 3);
    if (parser.implementation)
        discard_pages(parser.implementation->structural_indexes.get(), 4 * parser.capacity());
}

}  // namespace

struct ParserState {
    ParserState() noexcept { parser.number_as_string(true); }

    simdjson::dom::parser parser;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::unique_ptr<std::byte[]> tree;
    std::size_t tree_capacity = 0;
    std::size_t tree_wanted = 0;
};

// The buffers of one document beyond the retained size.
struct LargeParser {
    explicit LargeParser(std::size_t size)
        : copy(size + simdjson::SIMDJSON_PADDING), parser(std::make_unique<simdjson::dom::parser>()) {
        if (!copy)
            throw std::bad_alloc();
        parser->number_as_string(true);
        // Made here at the document's size, so that the parser does not make
        // them again, and asked for huge pages before anything touches them.
        // The sizes advised are the least that simdjson allocates.
        if (parser->allocate(size) != simdjson::SUCCESS || parser->doc.allocate(size) != simdjson::SUCCESS)
            throw std::bad_alloc();
        advise_huge_pages(parser->doc.tape.get(), 8 * size);
        advise_huge_pages(parser->doc.string_buf.get(), 5 * size / 3);
        advise_huge_pages(parser->implementation->structural_indexes.get(), 4 * size);
    }
    ~LargeParser() { discard_parser_pages(*parser); }
    LargeParser(const LargeParser&) = delete;
    LargeParser& operator=(const LargeParser&) = delete;

    MappedBlock copy;
    std::unique_ptr<simdjson::dom::parser> parser;
};

namespace {

thread_local std::unique_ptr<ParserState> t_slot;

}  // namespace

ParserLease::ParserLease() : state_(std::move(t_slot)) {
    if (!state_)
        state_ = std::make_unique<ParserState>();
}

ParserLease::~ParserLease() {
    large_.reset();
    if (t_slot)
        return;
    // A larger tree than the retained size leaves the block as it is.
    if (state_->tree_wanted > state_->tree_capacity && state_->tree_wanted <= RETAINED_TREE) {
        // Made now, while nothing points into it; a failure only leaves the block as it was.
        std::unique_ptr<std::byte[]> grown(new (std::nothrow) std::byte[state_->tree_wanted]);
        if (grown) {
            state_->tree = std::move(grown);
            state_->tree_capacity = state_->tree_wanted;
        }
    }
    state_->tree_wanted = 0;
    t_slot = std::move(state_);
}

simdjson::simdjson_result<simdjson::dom::element> ParserLease::parse(std::string_view text) {
    large_.reset();
    if (text.size() > RETAINED_CAPACITY) {
        large_ = std::make_unique<LargeParser>(text.size());
        copy_padded(reinterpret_cast<char*>(large_->copy.data()), text);
        return large_->parser->parse(reinterpret_cast<const std::uint8_t*>(large_->copy.data()), text.size(), false);
    }
    const std::size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (state_->capacity < need) {
        const std::size_t cap =
            std::clamp(state_->capacity + state_->capacity / 2, need, RETAINED_CAPACITY + simdjson::SIMDJSON_PADDING);
        state_->buffer = std::make_unique_for_overwrite<char[]>(cap);
        state_->capacity = cap;
    }
    copy_padded(state_->buffer.get(), text);
    return state_->parser.parse(state_->buffer.get(), text.size(), false);
}

const simdjson::dom::document& ParserLease::document() const noexcept {
    return large_ ? large_->parser->doc : state_->parser.doc;
}

std::span<std::byte> ParserLease::spare_block() noexcept {
    if (!large_)
        return {};
    return {large_->copy.data(), large_->copy.size()};
}

std::span<std::byte> ParserLease::tree_block() noexcept { return {state_->tree.get(), state_->tree_capacity}; }

void ParserLease::want_tree_block(std::size_t bytes) noexcept {
    state_->tree_wanted = std::max(state_->tree_wanted, bytes);
}

}  // namespace kestrum::json
