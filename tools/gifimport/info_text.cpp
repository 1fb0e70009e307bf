/*
 * Turns a finished info document into text on standard output, either as the full report or as one
 * brief line, and computes little beyond totals and one consistency check. The full report goes
 * from file and verdict through screen, filter walk, frames and extensions to the point where the
 * structure breaks, with a helper for each larger section. Nearly all values pass through two
 * small readers that convert a JSON value or throw on a wrong type. The document is const, so
 * looking up an absent key with [] is undefined behaviour: optional keys are tested with
 * contains(), keys that may hold null with is_null().
 */
#include "tools/gifimport/info_text.h"

#include <stdio.h>

#include "giffilter/giffilter.h"
#include "tools/gifimport/info_file.h"
#include "tools/gifimport/messages.h"

namespace gifimport {

namespace {

using Json = nlohmann::ordered_json;

// Throws when j is not a number, null included, so callers test for null first. A value over 32
// bits would be narrowed silently, which is why byte counts and some offsets are read as uint64_t
// instead, and transparent indexes, which may be negative, as int.
unsigned U(const Json& j)
{
    return j.get<unsigned>();
}

// Returns a copy. As a temporary it lives until the end of the full expression, so its c_str() can
// go straight into a printf call but must not be kept in a pointer past it.
std::string S(const Json& j)
{
    return j.get<std::string>();
}

// Prints a colour table eight entries to a row, each row led by the index of its first entry: 32
// colours give rows 0, 8, 16 and 24. A table without "entries" prints nothing, so the caller's
// heading then stands alone.
void PrintEntries(const Json& table, const char* pszIndent)
{
    if (!table.contains("entries"))
        return;
    const Json& entries = table["entries"];
    for (size_t i = 0; i < entries.size(); i += 8) {
        printf("%s%3zu:", pszIndent, i);
        // The second bound is for tables shorter than a row: with 4 entries k stops at 4, not 8.
        for (size_t k = i; k < i + 8 && k < entries.size(); ++k)
            printf(" #%s", S(entries[k]).c_str());
        printf("\n");
    }
}

void PrintFilterWalk(const Json& doc)
{
    printf("the filter's walk, up to the first image:\n");
    const Json& image = doc["image"];
    const Json& blocks = doc["blocks"];
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Past the cut only the block that ended the walk is listed.
        if (i == INFO_LIST_CUT && doc.contains("more_blocks"))
            printf("  ... and %u more extension(s)\n", U(doc["more_blocks"]));
        const Json& block = blocks[i];
        const unsigned dwOffset = U(block["offset"]);
        // The type is tested first, so "accepted" is looked up only in extension blocks.
        if (S(block["type"]) == "extension" && !block["accepted"].get<bool>()) {
            printf("  offset %u: extension %s, a label the filter does not accept (its sub-blocks are not read)\n",
                   dwOffset, Hex2(U(block["label"])).c_str());
        } else if (S(block["type"]) == "extension") {
            // Extensions that reach this branch had their sub-blocks walked, so the counts mean
            // something here.
            printf("  offset %u: extension %s (%s), %u data sub-block(s), %llu data byte(s)", dwOffset,
                   Hex2(U(block["label"])).c_str(), S(block["name"]).c_str(), U(block["sub_blocks"]),
                   static_cast<unsigned long long>(block["data_bytes"].get<uint64_t>()));
            if (block.contains("graphic_control")) {
                const Json& g = block["graphic_control"];
                // Packed byte, two delay bytes and index fill four bytes; with a first sub-block
                // of 3, say, the index would be missing, so the length is reported instead of the
                // fields.
                if (U(g["first_length"]) >= 4)
                    printf("; packed %s (transparent flag %u, disposal %u), delay %u, index %u",
                           Hex2(U(g["packed"])).c_str(), g["transparent_flag"].get<bool>() ? 1u : 0u, U(g["disposal"]),
                           U(g["delay"]), U(g["index"]));
                else
                    printf("; first sub-block of %u byte(s), shorter than 4: no transparent index",
                           U(g["first_length"]));
            }
            printf("\n");
        } else {
            printf("  offset %u: image descriptor", dwOffset);
            // A truncated walk with packed, width and height all zero and no LZW byte leaves the
            // bare line, since printing those zeros would pass them off as values from the file.
            // One nonzero field among the three, or a different verdict, is enough for the details
            // to be printed.
            if (U(image["packed"]) != 0 || U(image["width"]) != 0 || U(image["height"]) != 0 ||
                !image["lzw_min_code_size"].is_null() || S(doc["verdict"]["kind"]) != "truncated")
                printf(": position %u,%u, %u x %u, packed %s, local colour table %s, %s", U(image["left"]),
                       U(image["top"]), U(image["width"]), U(image["height"]), Hex2(U(image["packed"])).c_str(),
                       image["local_table"].is_null() ? "none"
                                                      : (Num(U(image["local_table"]["colors"])) + " colours").c_str(),
                       image["interlaced"].get<bool>() ? "interlaced" : "not interlaced");
            printf("\n");
            if (!image["lzw_min_code_size"].is_null())
                printf("  offset %u: LZW minimum code size %u\n", U(image["lzw_offset"]),
                       U(image["lzw_min_code_size"]));
        }
    }
    // Covers a walk that ended without a block of its own in the list. The loop then stops at
    // index INFO_LIST_CUT - 1 and has not printed the count; with one block more the loop prints
    // it and this test is false, so the line appears once.
    if (blocks.size() == INFO_LIST_CUT && doc.contains("more_blocks"))
        printf("  ... and %u more extension(s)\n", U(doc["more_blocks"]));
    printf("  colour table in use: %s, %u colours\n", S(doc["table_in_use"]).c_str(), U(doc["color_count"]));
    // Read as int because a negative value means no transparent colour, while 0 is a valid index.
    const int nTransparent = doc["transparent_index"].get<int>();
    printf("  transparent index: %d%s\n", nTransparent, nTransparent < 0 ? " (none)" : "");
}

// Without a screen nothing is printed, not even the line about the global colour table.
void PrintScreen(const Json& doc)
{
    const Json& screen = doc["screen"];
    if (screen.is_null())
        return;
    printf("logical screen: %u x %u, packed %s, background %u, aspect %u\n", U(screen["width"]), U(screen["height"]),
           Hex2(U(screen["packed"])).c_str(), U(screen["background"]), U(screen["aspect"]));
    printf("  colour resolution: %u bit(s) per primary colour; sort flag: %s\n", U(screen["color_resolution"]),
           screen["sorted"].get<bool>() ? "set (the global table is sorted by importance)" : "clear");
    // The colour is null in two cases, told apart by the table: there is no global table, or the
    // index lies past its end, as index 200 would in a table of 128.
    if (!screen["background_color"].is_null())
        printf("  background colour: index %u, #%s\n", U(screen["background"]), S(screen["background_color"]).c_str());
    else
        printf("  background colour: index %u, %s\n", U(screen["background"]),
               doc["global_table"].is_null() ? "no global table" : "not in the global table");
    const Json& ratio = screen["aspect_ratio"];
    if (ratio.is_null())
        printf("  pixel aspect ratio: not given\n");
    else
        printf("  pixel aspect ratio: %u/64 (%.3f, width to height)\n", U(ratio["numerator"]),
               U(ratio["numerator"]) / 64.0);
    const Json& table = doc["global_table"];
    if (table.is_null()) {
        printf("global colour table: none (bit 7 clear)\n");
    } else {
        // Offset 13 is fixed by the format: 6 header bytes and 7 bytes of logical screen
        // descriptor come before the table.
        printf("global colour table: %u colours at offset 13\n", U(table["colors"]));
        PrintEntries(table, "  ");
    }
}

void PrintFrame(const Json& f)
{
    printf("frame %u at offset %u: position %u,%u, %u x %u, %s, local colour table ", U(f["index"]), U(f["offset"]),
           U(f["left"]), U(f["top"]), U(f["width"]), U(f["height"]),
           f["interlaced"].get<bool>() ? "interlaced" : "not interlaced");
    // The key's presence is the mark; its value is not read.
    const char* pszFound = f.contains("resynced") ? " (found by --resync)" : "";
    if (f["local_table"].is_null())
        printf("none%s\n", pszFound);
    else
        printf("%u colours at offset %u%s\n", U(f["local_table"]["colors"]), U(f["local_table"]["offset"]), pszFound);
    if (!f["local_table"].is_null())
        PrintEntries(f["local_table"], "    ");
    const int nTransparent = f["transparent_index"].get<int>();
    // The sign is tested before the cast, as -1 made unsigned would print as a huge index. Holding
    // the result as a string lets one format serve both cases.
    const std::string sTransparent = nTransparent < 0 ? "none" : Num(static_cast<unsigned>(nTransparent));
    // Without a graphic control the defaults are printed as fixed text. Otherwise the delay is in
    // hundredths of a second, so 10 prints as 0.10 s.
    if (f["graphic_control"].is_null())
        printf("  no graphic control: delay 0, disposal unspecified (0), transparent index none\n");
    else
        printf("  graphic control at offset %u: delay %u (%.2f s), disposal %s (%u), transparent index %s\n",
               U(f["graphic_control"]["offset"]), U(f["delay"]), U(f["delay"]) / 100.0, S(f["disposal"]).c_str(),
               U(f["disposal_value"]), sTransparent.c_str());
    const Json& data = f["data"];
    if (!data.is_null()) {
        printf("  image data at offset %u: LZW minimum code size %u, %u sub-block(s), %llu byte(s), ",
               U(data["offset"]), U(f["lzw_min_code_size"]), U(data["sub_blocks"]),
               static_cast<unsigned long long>(data["bytes"].get<uint64_t>()));
        if (data["terminator"].is_null())
            printf("no terminator\n");
        else
            printf("terminator at offset %u\n", U(data["terminator"]));
    }
    // Null leaves out the decoding lines altogether.
    const Json& d = f["decode"];
    if (!d.is_null()) {
        if (d["error"].is_null()) {
            printf("  decoded: all %u row(s)\n", U(d["rows"]));
        } else {
            const Json& e = d["error"];
            printf("  decoding fails in row %u at offset %llu: %s: %s\n", U(e["row"]),
                   static_cast<unsigned long long>(e["offset"].get<uint64_t>()), S(e["reason"]).c_str(),
                   S(e["message"]).c_str());
        }
        // Tested apart from the error above, so a frame can report both bad-code rows and a
        // failure further on. The first such row is looked up only when the count is not zero.
        if (U(d["bad_code_rows"]) != 0)
            printf(
                "  LZW_BAD_CODE in %u row(s), the first row %u: each such row stops there and keeps the bytes "
                "of the row before\n",
                U(d["bad_code_rows"]), U(d["first_bad_code_row"]));
    }
    if (S(f["filter"]) == "imported")
        printf("  the filter imports this frame\n");
    else
        printf("  not reached by the filter\n");
}

// Builds one output line from several printf calls; the branches must not print a newline, which
// comes once at the end.
void PrintExtension(const Json& e)
{
    printf("  offset %u: %s (%s), %u sub-block(s), %llu byte(s)", U(e["offset"]), S(e["kind"]).c_str(),
           Hex2(U(e["label"])).c_str(), U(e["sub_blocks"]),
           static_cast<unsigned long long>(e["data_bytes"].get<uint64_t>()));
    // Shared by comments and plain text, whose objects both carry "text" and "cut"; "length" is
    // read only when the text was cut.
    auto PrintText = [](const Json& t) {
        printf(": \"%s\"", S(t["text"]).c_str());
        if (t["cut"].get<bool>())
            printf(" (cut at %zu of %llu bytes)", INFO_TEXT_CUT,
                   static_cast<unsigned long long>(t["length"].get<uint64_t>()));
    };
    // The key present selects the details. An extension with none of the three keeps just the
    // common part of the line.
    if (e.contains("comment")) {
        PrintText(e["comment"]);
    } else if (e.contains("application")) {
        const Json& a = e["application"];
        printf(": \"%s\"", S(a["identifier"]).c_str());
        if (!a["auth_code"].is_null())
            printf(" \"%s\"", S(a["auth_code"]).c_str());
        if (!a["loop_count"].is_null())
            printf(", loop count %u%s", U(a["loop_count"]), U(a["loop_count"]) == 0 ? " (forever)" : "");
    } else if (e.contains("plain_text")) {
        const Json& t = e["plain_text"];
        // "left" stands for the whole grid: when it is present the other seven fields are read
        // unchecked, otherwise only the text is printed.
        if (t.contains("left"))
            printf(", grid %u,%u %u x %u, cells %u x %u, colours %u on %u", U(t["left"]), U(t["top"]), U(t["width"]),
                   U(t["height"]), U(t["cell_width"]), U(t["cell_height"]), U(t["foreground"]), U(t["background"]));
        PrintText(t);
    }
    if (!e["complete"].get<bool>())
        printf(" (the file ends inside it)");
    printf("\n");
}

}  // namespace

void PrintInfoText(const Json& doc)
{
    // The name's control bytes escaped keep the report one line a field.
    const std::string sFile = EscapeControls(S(doc["file"]));
    if (doc["size"].is_null())
        printf("file: %s, size not known (not a regular file, read only as far as its structure goes)\n",
               sFile.c_str());
    else
        printf("file: %s, %llu bytes\n", sFile.c_str(), static_cast<unsigned long long>(doc["size"].get<uint64_t>()));
    // Only null or not matters here; the 0 is fixed text, because the filter takes the first
    // image.
    if (doc["imported_frame"].is_null())
        printf("imported frame: none (the filter's walk ends before any image)\n");
    else
        printf("imported frame: 0 of %u (the filter reads the first image only)\n", U(doc["frame_count"]));
    const Json& verdict = doc["verdict"];
    printf("verdict: %s at offset %u: %s\n", S(verdict["kind"]).c_str(), U(verdict["offset"]),
           S(verdict["message"]).c_str());
    const Json& filter = doc["filter"];
    if (!filter.is_null()) {
        printf("filter: %s\n", S(filter["description"]).c_str());
        const std::string sKind = S(verdict["kind"]);
        const Status nStatus = static_cast<Status>(U(filter["status"]));
        bool fWalkFails = sKind != "image" && sKind != "no-image";
        // Zero means that the walk predicts no particular status, as for a truncated file, where
        // the check below accepts whatever status is not success.
        Status nWalkStatus = sKind == "not-gif" ? ERR_GIF_NOT_GIF : sKind == "bad-data" ? ERR_GIF_BAD_DATA : 0;
        // For example, bad-data with status 0 gives the note, and so does no-image with an error.
        // An "image" verdict does not, whatever the status, since the walk stops before the image
        // data and decoding can still fail.
        if ((sKind == "no-image" && nStatus != 0) || (fWalkFails && nStatus == 0) ||
            (nWalkStatus != 0 && nStatus != nWalkStatus))
            printf("note: the filter's status differs from the walk's verdict\n");
    }
    printf("header: \"%s\"\n", S(doc["header"]).c_str());
    PrintScreen(doc);
    PrintFilterWalk(doc);
    printf("frames: %u\n", U(doc["frame_count"]));
    const Json& loop = doc["loop_count"];
    if (loop.is_null())
        printf("loop count: none given\n");
    else
        printf("loop count: %u%s, from the application extension \"%s\" at offset %u\n", U(loop["count"]),
               loop["forever"].get<bool>() ? " (forever)" : "", S(loop["application"]).c_str(), U(loop["offset"]));
    for (const Json& f : doc["frames"])
        PrintFrame(f);
    if (doc.contains("more_frames"))
        printf("... and %u more frame(s)\n", U(doc["more_frames"]));
    // Unlike frames, which come with a ready frame_count, the extension total is summed here: 100
    // listed and 20 left out print as 120. An absent key counts as none left out.
    const unsigned nMoreExtensions = doc.contains("more_extensions") ? U(doc["more_extensions"]) : 0;
    printf("extensions: %zu\n", doc["extensions"].size() + nMoreExtensions);
    for (const Json& e : doc["extensions"])
        PrintExtension(e);
    if (nMoreExtensions != 0)
        printf("  ... and %u more extension(s)\n", nMoreExtensions);
    if (doc["trailer"].is_null())
        printf("trailer: none\n");
    else
        printf("trailer: offset %u, %llu byte(s) after it\n", U(doc["trailer"]),
               static_cast<unsigned long long>(doc["trailing_bytes"].get<uint64_t>()));
    const Json& brk = doc["structure"]["break"];
    if (brk.is_null()) {
        printf("structure: complete\n");
    } else {
        printf("structure: breaks at offset %llu", static_cast<unsigned long long>(brk["offset"].get<uint64_t>()));
        // A break need not lie inside a block; its name and offset are then left out.
        if (!brk["block"].is_null())
            printf(", in the %s at offset %u", S(brk["block"]).c_str(), U(brk["block_offset"]));
        printf(": %s\n", S(brk["message"]).c_str());
        // Without --resync the walk goes no further: the frames and
        // extensions it counts are those before the break.
        const uint64_t qwBreak = brk["offset"].get<uint64_t>();
        if (doc["structure"].contains("resumed_at")) {
            // There can be several resume points, each on its own line. With this key present the
            // count of unread bytes is not printed.
            for (const Json& at : doc["structure"]["resumed_at"])
                printf("walk resumes at offset %llu (--resync)\n", static_cast<unsigned long long>(at.get<uint64_t>()));
        } else if (!doc["size"].is_null() && doc["size"].get<uint64_t>() > qwBreak) {
            // The test above keeps this unsigned subtraction from wrapping: size 1000 and a break
            // at 900 give 100 bytes not read. A break right at the end of the file, or an unknown
            // size, prints no such line.
            printf("walk stops at offset %llu: %llu byte(s) not read\n", static_cast<unsigned long long>(qwBreak),
                   static_cast<unsigned long long>(doc["size"].get<uint64_t>() - qwBreak));
        }
    }
}

// Gathers the line in a string and prints it through "%s", so a percent sign in a file name is not
// taken as a format. Parts that are unknown, such as the size or the filter's status, are named as
// such; only the break is dropped when there is none.
void PrintBriefText(const Json& doc)
{
    std::string sLine = EscapeControls(S(doc["file"])) + ": " + S(doc["verdict"]["kind"]) + " at offset " +
                        Num(U(doc["verdict"]["offset"])) + ", ";
    const Json& filter = doc["filter"];
    if (filter.is_null())
        sLine += "filter not run";
    else
        sLine += U(filter["status"]) == 0 ? "0x0000 success" : StatusTag(static_cast<Status>(U(filter["status"])));
    if (doc["size"].is_null())
        sLine += ", size not known";
    else
        sLine += ", " + Num(doc["size"].get<uint64_t>()) + " bytes";
    sLine += ", " + Num(U(doc["frame_count"])) + " frame(s)";
    const Json& brk = doc["structure"]["break"];
    if (!brk.is_null())
        sLine += ", breaks at offset " + Num(brk["offset"].get<uint64_t>()) + ": " + S(brk["message"]);
    printf("%s\n", sLine.c_str());
}

// Only the low byte is kept, so 0x13B gives "0x3B", and 5 is padded to "0x05". The four characters
// and the terminating null fit the buffer for any n.
std::string Hex2(unsigned n)
{
    char sz[8];
    snprintf(sz, sizeof sz, "0x%02X", n & 0xFFu);
    return sz;
}

// The parameter is unsigned, so a negative argument would come out as a huge number; callers
// settle the sign first.
std::string Num(uint64_t n)
{
    return std::to_string(n);
}

}  // namespace gifimport
