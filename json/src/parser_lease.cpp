#include "kestrum/json/parser_lease.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "kestrum/json/large_memory.hpp"

namespace kestrum::json {

namespace {

// The least capacity a parser is made with: small documents share one size.
constexpr std::size_t MIN_CAPACITY = std::size_t(4) << 10;

// Copies text into buf (of at least text.size() + SIMDJSON_PADDING bytes) and
// pads it. A closing bracket as the first padding byte would make the
// parser's bracket check scan the whole document; NUL also ends a number token.
void copy_padded(char* buf, std::string_view text) noexcept {
    std::memcpy(buf, text.data(), text.size());
    std::memset(buf + text.size(), 0, simdjson::SIMDJSON_PADDING);
}

// Makes the parser's buffers for documents of `size` bytes; false when they
// cannot be had.
bool allocate_parser(simdjson::dom::parser& parser, std::size_t size) noexcept {
    return parser.allocate(size, FAST_PARSER_DEPTH) == simdjson::SUCCESS &&
           parser.doc.allocate(size) == simdjson::SUCCESS;
}

// Calls advise(p, n) on each of the parser's buffers, n the least that
// simdjson allocates for the capacities it reports.
template <class Advise>
void each_parser_buffer(simdjson::dom::parser& parser, Advise advise) noexcept {
    const std::size_t doc = parser.doc.capacity();
    advise(parser.doc.tape.get(), 8 * doc);
    advise(parser.doc.string_buf.get(), 5 * doc / 3);
    if (parser.implementation)
        advise(parser.implementation->structural_indexes.get(), 4 * parser.capacity());
}

// simdjson makes its buffers through operator new. Before they are freed,
// their pages go back to the system here (large_memory.hpp says why the
// allocator would keep them).
void discard_parser_pages(simdjson::dom::parser& parser) noexcept { each_parser_buffer(parser, discard_pages); }

}  // namespace

struct ParserState {
    ParserState() noexcept = default;
    ~ParserState() { discard_parser_pages(parser); }
    ParserState(const ParserState&) = delete;
    ParserState& operator=(const ParserState&) = delete;

    // Makes the parser and the copy buffer hold a document of `size` bytes
    // (at most RETAINED_CAPACITY), growing by half at least so that slowly
    // growing documents do not remake them every time. False when the
    // parser's buffers cannot be had; throws std::bad_alloc for the copy's.
    bool reserve(std::size_t size) {
        if (capacity > 0 && size <= capacity)
            return true;
        const std::size_t cap = std::clamp(capacity + capacity / 2, std::max(size, MIN_CAPACITY), RETAINED_CAPACITY);
        MappedBlock grown(cap + simdjson::SIMDJSON_PADDING);
        if (!grown)
            throw std::bad_alloc();
        buffer = std::move(grown);
        discard_parser_pages(parser);
        capacity = 0;
        if (!allocate_parser(parser, cap))
            return false;
        capacity = cap;
        return true;
    }

    simdjson::dom::parser parser;
    std::size_t capacity = 0;  // of the parser and of the copy buffer, without its padding; 0 before any
    MappedBlock buffer;
};

// The buffers of one document beyond the retained size.
struct LargeParser {
    explicit LargeParser(std::size_t size)
        : copy(size + simdjson::SIMDJSON_PADDING), parser(std::make_unique<simdjson::dom::parser>()) {
        if (!copy)
            throw std::bad_alloc();
        // Made here at the document's size, so that the parser does not make
        // them again, and asked for huge pages before anything touches them.
        if (!allocate_parser(*parser, size))
            throw std::bad_alloc();
        each_parser_buffer(*parser, advise_huge_pages);
    }
    ~LargeParser() { discard_parser_pages(*parser); }
    LargeParser(const LargeParser&) = delete;
    LargeParser& operator=(const LargeParser&) = delete;

    MappedBlock copy;
    std::unique_ptr<simdjson::dom::parser> parser;
};

namespace {

// The parsers kept between calls. A lease takes the one given back last (the
// memory touched most recently); one given back when the pool is full is
// dropped, outside the lock. The lock covers a few pointer moves, no more.
class ParserPool {
public:
    static constexpr std::size_t MOST = 64;

    std::unique_ptr<ParserState> take() noexcept {
        std::lock_guard lock(mutex_);
        return std::unique_ptr<ParserState>(count_ > 0 ? kept_[--count_] : nullptr);
    }

    // Keeps state when there is room; what is handed back is to be dropped.
    std::unique_ptr<ParserState> give_back(std::unique_ptr<ParserState> state) noexcept {
        std::lock_guard lock(mutex_);
        if (count_ < size_locked())
            kept_[count_++] = state.release();
        return state;
    }

    // Hands back the parsers beyond the new size, to be dropped.
    std::array<ParserState*, MOST> resize(std::size_t n) noexcept {
        std::array<ParserState*, MOST> dropped{};
        std::lock_guard lock(mutex_);
        size_ = std::clamp<std::size_t>(n, 1, MOST);
        for (std::size_t i = 0; count_ > size_; ++i)
            dropped[i] = kept_[--count_];
        return dropped;
    }

private:
    std::size_t size_locked() noexcept {
        if (size_ == 0)
            size_ = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MOST);
        return size_;
    }

    std::mutex mutex_;
    std::array<ParserState*, MOST> kept_{};
    std::size_t count_ = 0;
    std::size_t size_ = 0;  // 0 until set or first needed
};

// No destructor runs at exit, while other threads may still hold leases: the
// parsers kept then go with the process.
static_assert(std::is_trivially_destructible_v<ParserPool>);
constinit ParserPool g_pool;

}  // namespace

void set_parser_pool_size(std::size_t n) noexcept {
    for (ParserState* state : g_pool.resize(n))
        delete state;
}

ParserLease::ParserLease() : state_(g_pool.take()) {
    if (!state_)
        state_ = std::make_unique<ParserState>();
}

ParserLease::~ParserLease() {
    large_.reset();
    g_pool.give_back(std::move(state_));
}

simdjson::simdjson_result<simdjson::dom::element> ParserLease::parse(std::string_view text) {
    large_.reset();
    if (text.size() > RETAINED_CAPACITY) {
        large_ = std::make_unique<LargeParser>(text.size());
        copy_padded(reinterpret_cast<char*>(large_->copy.data()), text);
        return large_->parser->parse(reinterpret_cast<const std::uint8_t*>(large_->copy.data()), text.size(), false);
    }
    if (!state_->reserve(text.size()))
        return simdjson::MEMALLOC;
    char* buf = reinterpret_cast<char*>(state_->buffer.data());
    copy_padded(buf, text);
    return state_->parser.parse(buf, text.size(), false);
}

const simdjson::dom::document& ParserLease::document() const noexcept {
    return large_ ? large_->parser->doc : state_->parser.doc;
}

}  // namespace kestrum::json
