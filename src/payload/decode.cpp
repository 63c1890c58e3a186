#include "payload/decode.hpp"

#include <cstring>
#include <memory>
#include <span>

#include "codec/failure_path.hpp"
#include "codec/quoted_list.hpp"

namespace velunda {

namespace {

// "'calibration', 'diagnostics', or 'samples'": the family table's kinds, in its order.
std::string expected_kinds() {
    std::vector<std::string_view> kinds;
    for (const FamilyInfo& family : families()) kinds.push_back(family.kind);
    return codec::quoted_list(kinds, "or");
}

}  // namespace

std::string describe(const Error& error) {
    switch (error.kind) {
        case Error::Kind::B64Error:
            return "B64Error(" + codec::describe(error.base64) + ")";
        case Error::Kind::PostcardError:
            return "PostcardError(" + std::string(codec::name_of(error.wire)) + ")";
        case Error::Kind::ProtocolVersionNotSupported:
            return "ProtocolVersionNotSupported(" + std::to_string(error.version) + ")";
        case Error::Kind::TrailingBytes:
            return "TrailingBytes(" + std::to_string(error.trailing) + ", " + std::to_string(error.wire_offset) + ")";
    }
    return {};
}

std::optional<std::size_t> Error::offset() const {
    switch (kind) {
        case Kind::B64Error:
            return base64.offset;
        case Kind::PostcardError:
        case Kind::TrailingBytes:
            return wire_offset;
        case Kind::ProtocolVersionNotSupported:
            break;
    }
    return std::nullopt;
}

std::string failure_message(Status status, const Error& error, std::string_view kind) {
    switch (status) {
        case Status::ok:
            return {};
        case Status::unknown_kind:
            return "Unknown kind: '" + std::string(kind) + "'. Expected " + expected_kinds() + ".";
        case Status::failed:
            return "Parsing failed: " + describe(error);
    }
    return {};
}

bool is_known_kind(std::string_view kind) { return find_family(kind) != nullptr; }

std::vector<std::pair<std::string_view, std::uint64_t>> supported_layouts() {
    std::vector<std::pair<std::string_view, std::uint64_t>> all;
    for (const FamilyInfo& family : families()) {
        for (const std::uint64_t version : family.versions) all.emplace_back(family.kind, version);
    }
    return all;
}

Status decode_payload(std::string_view kind, std::uint64_t version, std::string_view text, OutputForm& form,
                      Error& error, DecodeOptions options) {
    const FamilyInfo* family = find_family(kind);
    if (family == nullptr) return Status::unknown_kind;

    // Base64 first, then the version: a bad text wins over an unsupported version.
    // Payloads up to a few KiB (a typical row's) are staged on the stack, saving an allocation:
    // base64 decoded there, raw bytes copied there. The walker's reads depend on each other (a
    // length, then what it counts), so a payload read in place would stall on every cache miss of
    // a producer's cold buffer; staged, it is read in one streaming pass.
    alignas(64) std::uint8_t short_payload[4096];
    std::unique_ptr<std::uint8_t[]> long_payload;
    const std::uint8_t* payload = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t payload_size = text.size();
    if (options.encoding == Encoding::base64) {
        const std::size_t payload_capacity = codec::base64_decoded_capacity(text.size());
        std::uint8_t* const decoded =
            payload_capacity <= sizeof short_payload
                ? short_payload
                : (long_payload = std::make_unique_for_overwrite<std::uint8_t[]>(payload_capacity)).get();
        if (auto base64_error = codec::base64_decode(text, decoded, payload_size)) {
            error = {.kind = Error::Kind::B64Error, .base64 = *base64_error};
            return Status::failed;
        }
        payload = decoded;
    } else if (text.size() <= sizeof short_payload) {
        std::memcpy(short_payload, text.data(), text.size());
        payload = short_payload;
    }
    const std::optional<Layout> layout = find_layout(*family, version);
    if (!layout) {
        error = {.kind = Error::Kind::ProtocolVersionNotSupported, .version = version};
        return Status::failed;
    }

    codec::FailurePath failure_path;
    codec::Reader reader(payload, payload_size, &failure_path);
    if (auto failure = form.read_record(*layout, reader)) {
        error = {.kind = Error::Kind::PostcardError,
                 .wire = *failure,
                 .wire_offset = reader.offset(),
                 .path = failure_path.text()};
        return Status::failed;
    }
    if (options.strict && reader.remaining() != 0) {
        error = {.kind = Error::Kind::TrailingBytes, .wire_offset = reader.offset(), .trailing = reader.remaining()};
        return Status::failed;
    }
    return Status::ok;
}

}  // namespace velunda
