// hangrix-datagen: fills an empty data directory with a generated fleet.
//   hangrix-datagen --data-dir DIR [--aircraft 20] [--inspections 300] [--tasks 2000]
//                   [--events 1000] [--documents-per-event 1.0] [--no-files] [--seed 1]
#include <charconv>
#include <cstring>
#include <iostream>
#include <string>

#include "bench/datagen/datagen.hpp"

namespace {

// Gives back 2, the exit status for a bad command line, so main can end with "return usage(...)".
// With a null error it prints the help text alone; --help uses that form, drops the 2 and exits
// with 0.
int usage(const char* error) {
    if (error)
        std::cerr << "hangrix-datagen: " << error << "\n";
    std::cerr
        << "usage: hangrix-datagen --data-dir DIR [--aircraft N] [--inspections N] [--tasks N]\n"
           "                       [--events N] [--documents-per-event X] [--no-files] [--seed N]\n"
           "Fills DIR/aircraft_maintenance.db (which must hold no aircraft yet) and DIR/uploads.\n";
    return 2;
}

// Takes the text only if all of it is one number of 0 or more, so "12x" is refused although it
// starts with digits. The caller must not use out after false: "-5" for an int is stored before
// the sign is checked.
template <class T>
bool number(const char* text, T& out) {
    if constexpr (std::is_floating_point_v<T>) {
        // std::stod reports text without a number, or one out of range, by throwing; both become
        // false here.
        try {
            std::size_t used = 0;
            out = static_cast<T>(std::stod(text, &used));
            return used == std::strlen(text) && out >= 0;
        } catch (...) {
            return false;
        }
    } else {
        auto end = text + std::strlen(text);
        // from_chars stops at the first character that doesn't fit. "20.5" for an int leaves p at
        // the dot, short of end, and is refused.
        auto [p, ec] = std::from_chars(text, end, out);
        return ec == std::errc{} && p == end && out >= 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    hangrix::datagen::FleetSize size;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on as well, so the loop doesn't read the option's value as the next option.
        // After the last argument it gives null, which the branches turn into ok = false.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        bool ok = true;
        if (arg == "--data-dir") {
            const char* v = value();
            ok = v != nullptr;
            if (ok)
                dir = v;
        } else if (arg == "--aircraft") {
            const char* v = value();
            ok = v && number(v, size.aircraft);
        } else if (arg == "--inspections") {
            const char* v = value();
            ok = v && number(v, size.inspections);
        } else if (arg == "--tasks") {
            const char* v = value();
            ok = v && number(v, size.tasks);
        } else if (arg == "--events") {
            const char* v = value();
            ok = v && number(v, size.events);
        } else if (arg == "--documents-per-event") {
            const char* v = value();
            ok = v && number(v, size.documents_per_event);
        } else if (arg == "--seed") {
            const char* v = value();
            ok = v && number(v, size.seed);
        } else if (arg == "--no-files") {
            size.write_files = false;
        } else if (arg == "--help" || arg == "-h") {
            usage(nullptr);
            return 0;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
        if (!ok)
            return usage(
                ("option " + arg + " needs a whole number (or a decimal) of 0 or more").c_str());
    }
    if (dir.empty())
        return usage("--data-dir is required");
    // A failure while generating, such as a database that already holds aircraft, ends with status
    // 1, apart from the 2 of a wrong command line.
    try {
        auto s = hangrix::datagen::generate_fleet(dir, size, &std::cout);
        std::cout << s.aircraft << " aircraft, " << s.inspections << " inspections, " << s.tasks
                  << " tasks (" << s.parts << " parts, " << s.relationships << " package links, "
                  << s.signoffs << " sign-offs), " << s.events << " events, " << s.documents
                  << " documents\n";
    } catch (const std::exception& e) {
        std::cerr << "hangrix-datagen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
