#include "providers/json_shape.h"

#include "providers/utf8.h"

#include <string>
#include <utility>

namespace stovrin::providers::json_shape {
namespace {

using nlohmann::json;

// The JSON library's parser hands each value over as it comes (its SAX interface); this keeps what the shape asks
// for. The library itself holds only the current token and a bit per level of nesting.
class ShapedReader final {
public:
    ShapedReader(const Shape& shape, bool throws) : _shape(&shape), _throws(throws) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
    bool number_float(json::number_float_t value, const std::string&) { return scalar(value); }
    bool string(std::string& value) {
        // Taken from the parser, which starts its next token afresh.
        return place() == nullptr || put(utf8::replace_controls(std::move(value)));
    }
    bool binary(json::binary_t&) { return true; } // not in a JSON text
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (_skipped > 0) {
            return true;
        }
        Open& object = _open.back();
        object.next = nullptr;
        if (object.shape->whole) {
            object.next = object.shape;
        } else {
            for (const Shape::Member& member : object.shape->members) {
                if (member.name == name) {
                    object.next = member.shape;
                    break;
                }
            }
        }
        if (object.next != nullptr) {
            object.name = std::move(name);
        }
        return true;
    }

    // The parser calls this with the exception's own type, which is thrown as the whole-text parse throws it.
    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception& error) {
        if (_throws) {
            throw error;
        }
        _failed = true;
        return false;
    }

    json result() && { return _failed ? json(json::value_t::discarded) : std::move(_result); }

private:
    // An object or array being kept.
    struct Open {
        json value{};
        const Shape* shape = nullptr;
        const Shape* next = nullptr; // an object's: the shape of the member whose name came last, null to drop it
        std::string name{};          // an object's: that member's name
    };

    // The shape of the value that comes next, null when it is dropped.
    const Shape* place() const {
        if (_skipped > 0) {
            return nullptr;
        }
        if (_open.empty()) {
            return _shape;
        }
        const Open& parent = _open.back();
        if (parent.value.is_object()) {
            return parent.next;
        }
        return parent.shape->whole ? parent.shape : parent.shape->elements;
    }

    template <typename Value> bool scalar(Value value) { return place() == nullptr || put(json(value)); }

    // Hands a value that is kept to its place.
    bool put(json&& value) {
        if (_open.empty()) {
            _result = std::move(value);
            return true;
        }
        Open& parent = _open.back();
        if (parent.value.is_object()) {
            // A repeated name keeps its last value, as the library's own parse does.
            parent.value[parent.name] = std::move(value);
        } else if (parent.shape->add != nullptr && !parent.shape->whole) {
            parent.shape->add(parent.value, std::move(value));
        } else {
            parent.value.push_back(std::move(value));
        }
        return true;
    }

    bool open(json::value_t type) {
        const Shape* shape = place();
        if (shape == nullptr) {
            ++_skipped;
        } else {
            _open.push_back({.value = json(type), .shape = shape});
        }
        return true;
    }

    bool close() {
        if (_skipped > 0) {
            --_skipped;
            return true;
        }
        json value = std::move(_open.back().value);
        _open.pop_back();
        return put(std::move(value));
    }

    const Shape* _shape;
    bool _throws;
    bool _failed = false;
    json _result;
    std::vector<Open> _open;
    // How deep the parser is inside a value that is dropped.
    std::size_t _skipped = 0;
};

} // namespace

const Shape VALUE{};
const Shape WHOLE{.whole = true};

nlohmann::json read(std::string_view text, const Shape& shape, bool throws) {
    ShapedReader reader(shape, throws);
    json::sax_parse(text, &reader);
    return std::move(reader).result();
}

} // namespace stovrin::providers::json_shape
