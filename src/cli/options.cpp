/*
 * Turns the command's arguments into Options, answering --help and the program's --version itself
 * and throwing UsageError for whatever it cannot accept. parse_options walks the arguments once,
 * splits off a value attached as --name=value, -jN or -oFILE, and otherwise takes the value from
 * the next argument. A scan for --kind made before that walk decides how --version is read. After
 * the walk it checks how the options combine, then fills in defaults: standard input when no file
 * is named, and the usable cores when -j is not given. Every numeric option goes through
 * parse_number, so each takes plain decimal only.
 */
#include "cli/options.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "batch/in_order.hpp"
#include "cli/text.hpp"

#ifndef VELUNDA_VERSION
// Used in the -V answer when the build defines no version of its own.
#define VELUNDA_VERSION "unknown"
#endif

namespace velunda::cli {

namespace {

constexpr std::string_view usage_text =
    "usage: velunda-parse [options] [FILE ...]\n"
    "\n"
    "Decodes CSV records of payloads to JSON Lines on standard output, in input order.\n"
    "A header record names the columns (kind, version and b64_data, in any order, among\n"
    "any others); without one, each record is kind,version,base64, or only the base64 text\n"
    "when --kind and --payload-version are given. Fields may be quoted as RFC 4180 says.\n"
    "With no FILE, or when FILE is -, standard input is read.\n"
    "\n"
    "options:\n"
    "  --kind KIND              the kind of every record (calibration, diagnostics, samples)\n"
    "  --payload-version N      the version of every record (with --kind); also --version N\n"
    "  --kind-column NAME       the header's column of kinds (default: kind)\n"
    "  --version-column NAME    the header's column of versions (default: version)\n"
    "  --payload-column NAME    the header's column of base64 payloads (default: b64_data)\n"
    "  --no-header              the first record is data, never a header\n"
    "  --keep COL[,COL...]      write these columns beside each record:\n"
    "                           {\"COL\":\"<value>\",...,\"record\":<JSON>}\n"
    "  --keep-all               keep every column but the payload\n"
    "  --strict                 a record followed by any byte fails (TrailingBytes)\n"
    "  -o, --output FILE        write the JSON Lines to FILE instead of standard output; FILE\n"
    "                           appears, whole, only once the run has succeeded\n"
    "  --errors MODE            report a failing line on standard error (stderr, the default)\n"
    "                           or in its place in the output (inline):\n"
    "                           {\"error\":\"<message>\",\"file\":F,\"line\":N,\"offset\":B,\"path\":P}\n"
    "  --max-line-bytes N       a longer record is reported as failed and skipped (default 1 GiB)\n"
    "  -j, --jobs N             worker threads (default: the cores this process may use)\n"
    "  --schema KIND VERSION    print the JSON Schema of what KIND VERSION decodes to and exit;\n"
    "  --schema all             or of every kind and version, keyed \"<kind>/<version>\"\n"
    "  -q, --quiet              no progress line\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the program's version and exit\n"
    "\n"
    "exit status: 0 when every record decoded, 1 when some failed, 2 for bad usage (a\n"
    "header without a named column among them), an unreadable file or a failed write.\n";

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    // from_chars takes no whitespace and no '+', and takes '-' only for signed types, so for the
    // unsigned types used here "-1" fails; a value too big for Number fails with
    // result_out_of_range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x" stops at 'x' and is refused, not read as 12.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string quoted(std::string_view text) { return "'" + printable(text) + "'"; }

// An option's name, rather than a value: "-" (standard input) and negative numbers are values.
bool is_option(std::string_view text) {
    // "-" is standard input and "-5" is a negative number, so both count as values; "-j" and
    // "--kind" count as option names.
    return text.size() > 1 && text[0] == '-' && !(text[1] >= '0' && text[1] <= '9');
}

// "a,b" to its names; an empty name is refused.
void add_column_names(std::vector<std::string>& names, std::string_view list) {
    for (std::size_t at = 0;;) {
        const std::size_t comma = list.find(',', at);
        // When no comma is left, comma - at is larger than what remains, and substr stops at the
        // end, so the last name is taken whole.
        const std::string_view name = list.substr(at, comma - at);
        // "a,,b", ",a" and "a," are refused at their empty name; an empty list is refused too.
        if (name.empty()) throw UsageError("--keep needs column names, not " + quoted(list));
        names.emplace_back(name);
        if (comma == std::string_view::npos) return;
        at = comma + 1;
    }
}

}  // namespace

std::optional<std::uint64_t> parse_version(std::string_view text) { return parse_number<std::uint64_t>(text); }

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    // --version names the payloads' version when a kind is given (or with =N), and otherwise
    // asks for the program's version.
    const bool kind_given = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        const std::string_view text = argument;
        return text == "--kind" || text.starts_with("--kind=");
    });
    bool only_files = false;
    for (int at = 1; at < argc; ++at) {
        std::string_view argument = argv[at];
        // "-", an empty argument and anything after "--" are inputs, never options.
        if (only_files || argument == "-" || argument.empty() || argument[0] != '-') {
            options.inputs.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            only_files = true;
            continue;
        }
        // --name=value, and -j4 / -oFILE for the short options that take a value.
        std::optional<std::string_view> attached;
        // "--jobs=4" becomes "--jobs" with "4" attached; an attached value may be empty, as in
        // "--kind=", and is taken as it is.
        if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            attached = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        } else if (argument.size() > 2 && (argument.starts_with("-j") || argument.starts_with("-o"))) {
            attached = argument.substr(2);
            argument = argument.substr(0, 2);
        }
        // Taking the next argument advances at, so the loop does not read that value again as an
        // input or an option.
        const auto value = [&]() -> std::string_view {
            if (attached) return *attached;
            if (at + 1 >= argc) throw UsageError("option " + std::string(argument) + " needs a value");
            return argv[++at];
        };
        // A bare --version (last, or before another option) asks for the program's version;
        // followed by anything else it names the payloads' version, and must be a number.
        const bool names_payload_version =
            argument == "--payload-version" ||
            (argument == "--version" && (attached || kind_given || (at + 1 < argc && !is_option(argv[at + 1]))));
        // The answer returns at once, so arguments after --help are never checked; options before
        // it have already been parsed and may already have thrown.
        if (argument == "-h" || argument == "--help") {
            std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
            return std::nullopt;
        }
        if (argument == "-V" || (argument == "--version" && !names_payload_version)) {
            std::printf("velunda-parse %s\n", VELUNDA_VERSION);
            return std::nullopt;
        }
        if (names_payload_version) {
            const std::string_view number = value();
            options.version = parse_version(number);
            if (!options.version) {
                throw UsageError(std::string(argument) + " needs a number from " + std::string(version_range) +
                                 ", not " + quoted(number));
            }
        } else if (argument == "--kind") {
            options.kind = std::string(value());
        } else if (argument == "--kind-column" || argument == "--version-column" || argument == "--payload-column") {
            const std::string_view name = value();
            if (name.empty()) throw UsageError(std::string(argument) + " needs a column name");
            (argument == "--kind-column"      ? options.kind_column
             : argument == "--version-column" ? options.version_column
                                              : options.payload_column) = std::string(name);
        } else if (argument == "--no-header") {
            options.no_header = true;
        } else if (argument == "--keep") {
            // A repeated --keep adds its names to those already given.
            add_column_names(options.keep, value());
        } else if (argument == "--keep-all") {
            options.keep_all = true;
        } else if (argument == "--strict") {
            options.strict = true;
        } else if (argument == "-o" || argument == "--output") {
            options.output = std::string(value());
        } else if (argument == "--errors") {
            const std::string_view mode = value();
            if (mode != "stderr" && mode != "inline")
                throw UsageError("--errors is stderr or inline, not " + quoted(mode));
            options.inline_errors = mode == "inline";
        } else if (argument == "-j" || argument == "--jobs") {
            const std::string_view number = value();
            const auto jobs = parse_number<unsigned>(number);
            // 0 is refused here because a jobs value of 0 in Options means "not given" and is
            // replaced by the core count at the end.
            if (!jobs || *jobs == 0 || *jobs > batch::max_threads)
                throw UsageError("--jobs needs a number from 1 to " + std::to_string(batch::max_threads) + ", not " +
                                 quoted(number));
            options.jobs = *jobs;
        } else if (argument == "--schema") {
            if (options.schema) throw UsageError("--schema is given once");
            const std::string_view kind = value();
            // An empty kind is the request for every layout, which is what "--schema all" leaves.
            options.schema = Options::SchemaRequest{};
            if (kind != "all") {
                // The version is always the argument after the kind, even when the kind is
                // attached as --schema=KIND.
                if (at + 1 >= argc) throw UsageError("--schema " + printable(kind) + " needs a version");
                const std::string_view number = argv[++at];
                const auto version = parse_version(number);
                if (!version) {
                    throw UsageError("--schema needs a version from " + std::string(version_range) + ", not " +
                                     quoted(number));
                }
                options.schema = Options::SchemaRequest{std::string(kind), *version};
            }
        } else if (argument == "--max-line-bytes") {
            const std::string_view number = value();
            const auto limit = parse_number<std::size_t>(number);
            // A limit of 0 would leave no record short enough, so it is refused.
            if (!limit || *limit == 0)
                throw UsageError("--max-line-bytes needs a number of at least 1, not " + quoted(number));
            options.max_line_bytes = *limit;
        } else if (argument == "-q" || argument == "--quiet") {
            options.quiet = true;
        } else {
            throw UsageError("unknown option " + printable(argument));
        }
    }
    // Either both are given or neither is: with both, each record is only its base64 text.
    if (options.kind.has_value() != options.version.has_value())
        throw UsageError("--kind and --payload-version go together");
    // Without a header there are no column names for --keep to match.
    if (options.no_header && (options.keep_all || !options.keep.empty()))
        throw UsageError("--keep and --keep-all need a header naming the columns, not --no-header");
    if (options.keep_all && !options.keep.empty()) throw UsageError("--keep and --keep-all go alone");
    // This check runs before "-" is added below, so it sees only the files actually named.
    if (options.schema && !options.inputs.empty())
        throw UsageError("--schema takes no input files, not " + quoted(options.inputs.front()));
    // "-" stands for standard input, just as when a user types it.
    if (options.inputs.empty()) options.inputs.emplace_back("-");
    // jobs is still 0 only when no -j or --jobs was given, since an explicit 0 is refused above.
    if (options.jobs == 0) options.jobs = batch::usable_cores();
    return options;
}

}  // namespace velunda::cli
