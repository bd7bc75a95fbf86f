/*
 * Writes grain segments as filmgrn1 text and checks such text. table_text emits, for each segment,
 * an E line, a p line of twelve parameters, three scaling-point lines and three coefficient lines.
 * table_faults reads the same tokens back in the same order through Reader. Range faults are
 * collected and reading goes on. A missing, unexpected or unreadable token ends the check at once,
 * since later tokens can no longer be placed.
 */
#include "grain_table/table_text.h"

#include <sstream>

namespace tavrik::grain_table {

namespace {

// The point count comes before the pairs, and it tells the reader how many numbers follow.
void write_points(std::ostringstream& out, const char* name, const std::vector<ScalingPoint>& points) {
    out << '\t' << name << ' ' << points.size();
    for (const ScalingPoint& p : points) out << ' ' << p[0] << ' ' << p[1];
    out << '\n';
}

// No count is written, because the reader derives it from ar_coeff_lag.
void write_coefficients(std::ostringstream& out, const char* name, const std::vector<int>& coefficients) {
    out << '\t' << name;
    for (int c : coefficients) out << ' ' << c;
    out << '\n';
}

// Reads the text as the format's readers do: numbers and names separated by
// any white space.
class Reader {
public:
    explicit Reader(const std::string& text) : in_(text) {}
    bool word(std::string& w) { return static_cast<bool>(in_ >> w); }
    // A token is a number only if stoll consumes all of it, so "12x" fails. stoll's exceptions for
    // non-numeric or out-of-range text also give false.
    bool number(long long& n) {
        std::string w;
        if (!(in_ >> w)) return false;
        try {
            size_t used = 0;
            n = std::stoll(w, &used);
            return used == w.size();
        } catch (...) {
            return false;
        }
    }

private:
    std::istringstream in_;
};

}  // namespace

std::string table_text(const std::vector<GrainSegment>& segments) {
    std::ostringstream out;
    out << "filmgrn1\n";
    for (const GrainSegment& s : segments) {
        const FilmGrainParams& p = s.params;
        // apply and update are always written as 1, so every segment is followed by its parameter
        // lines.
        out << "E " << s.start << ' ' << s.end << " 1 " << s.seed << " 1\n";
        // This field order is the index order p[0] to p[11] that table_faults checks.
        out << "\tp " << p.ar_coeff_lag << ' ' << p.ar_coeff_shift << ' ' << p.grain_scale_shift << ' '
            << p.scaling_shift << ' ' << p.chroma_scaling_from_luma << ' ' << p.overlap_flag << ' ' << p.cb_mult
            << ' ' << p.cb_luma_mult << ' ' << p.cb_offset << ' ' << p.cr_mult << ' ' << p.cr_luma_mult << ' '
            << p.cr_offset << '\n';
        write_points(out, "sY", p.y_points);
        write_points(out, "sCb", p.cb_points);
        write_points(out, "sCr", p.cr_points);
        write_coefficients(out, "cY", p.ar_y);
        write_coefficients(out, "cCb", p.ar_cb);
        write_coefficients(out, "cCr", p.ar_cr);
    }
    return out.str();
}

// shift_x, shift_y and mono describe the stream's chroma layout. An empty result means no fault
// was found.
std::vector<std::string> table_faults(const std::string& text, int shift_x, int shift_y, bool mono) {
    std::vector<std::string> faults;
    Reader in(text);
    std::string word;
    if (!in.word(word) || word != "filmgrn1") return {"does not start with filmgrn1"};
    // Also shows whether a segment was read, for the check after the loop.
    long long previous_end = -1;
    for (int segment = 0; in.word(word); ++segment) {
        const std::string where = "segment " + std::to_string(segment) + ": ";
        auto fault = [&](const std::string& what) { faults.push_back(where + what); };
        // The comma expression records the fault and then returns the list so far.
        if (word != "E") return faults.push_back(where + "expected E, found '" + word + "'"), faults;
        long long e[5];
        for (long long& v : e)
            if (!in.number(v)) return faults.push_back(where + "E line unreadable"), faults;
        if (e[0] < 0 || e[0] >= e[1]) fault("start " + std::to_string(e[0]) + " not below end " + std::to_string(e[1]));
        // A segment may start exactly where the previous one ended.
        if (e[0] < previous_end) fault("starts before the previous segment ends");
        previous_end = e[1];
        if (e[2] < 0 || e[2] > 1) fault("apply is not 0 or 1");
        if (e[3] < 0 || e[3] > 65535) fault("seed outside 0-65535");
        if (e[4] < 0 || e[4] > 1) fault("update is not 0 or 1");
        // With update 0 the segment has no parameter lines, so the next word must start another
        // segment.
        if (e[4] == 0) continue;

        long long p[12];
        if (!in.word(word) || word != "p") return faults.push_back(where + "expected p"), faults;
        for (long long& v : p)
            if (!in.number(v)) return faults.push_back(where + "p line unreadable"), faults;
        const long long lag = p[0];
        if (lag < 0 || lag > 3) fault("ar_coeff_lag outside 0-3");
        if (p[1] < 6 || p[1] > 9) fault("ar_coeff_shift outside 6-9");
        if (p[2] < 0 || p[2] > 3) fault("grain_scale_shift outside 0-3");
        if (p[3] < 8 || p[3] > 11) fault("scaling_shift outside 8-11");
        if (p[4] < 0 || p[4] > 1) fault("chroma_scaling_from_luma is not 0 or 1");
        if (p[5] < 0 || p[5] > 1) fault("overlap_flag is not 0 or 1");
        // In table_text's order, indices 6, 7, 9 and 10 are the chroma and chroma-luma
        // multipliers, and 8 and 11 are the offsets.
        for (int i : {6, 7, 9, 10})
            if (p[i] < 0 || p[i] > 255) fault("a chroma multiplier outside 0-255");
        for (int i : {8, 11})
            if (p[i] < 0 || p[i] > 511) fault("a chroma offset outside 0-511");

        long long counts[3] = {0, 0, 0};
        const char* names[3] = {"sY", "sCb", "sCr"};
        for (int plane = 0; plane < 3; ++plane) {
            if (!in.word(word) || word != names[plane]) return faults.push_back(where + "expected " + names[plane]), faults;
            if (!in.number(counts[plane])) return faults.push_back(where + names[plane] + " count unreadable"), faults;
            const long long most = plane == 0 ? 14 : 10;
            if (counts[plane] < 0 || counts[plane] > most) {
                fault(std::string(names[plane]) + " has " + std::to_string(counts[plane]) + " points (0 to " +
                      std::to_string(most) + ")");
                // A count out of range stops the check, because the count decides how many tokens
                // are read as points.
                return faults;
            }
            long long last_x = -1;
            for (long long i = 0; i < counts[plane]; ++i) {
                long long x = 0, y = 0;
                if (!in.number(x) || !in.number(y)) return faults.push_back(where + names[plane] + " points unreadable"), faults;
                if (x < 0 || x > 255 || y < 0 || y > 255) fault(std::string(names[plane]) + " point outside 0-255");
                // Intensities must rise strictly. last_x starts at -1 so that the first point may
                // be 0.
                if (x <= last_x) fault(std::string(names[plane]) + " points not increasing");
                last_x = x;
            }
        }
        if (mono && (counts[1] || counts[2])) fault("chroma points in a stream without chroma");
        if (shift_x == 1 && shift_y == 1 && (counts[1] == 0) != (counts[2] == 0))
            fault("4:2:0 needs both chroma counts zero or neither");
        // Checking counts[1] is enough, because unequal chroma counts have already faulted above.
        if (shift_x == 1 && shift_y == 1 && counts[0] == 0 && counts[1] != 0)
            fault("4:2:0 chroma points need luma points");
        if (p[4] == 1 && (counts[1] || counts[2])) fault("chroma points with chroma scaled from luma");

        // Lag 0 gives 0, lag 1 gives 4 and lag 3 gives 24. The chroma lines each take one more,
        // the luma weight.
        const long long n = 2 * lag * (lag + 1);
        const char* ar_names[3] = {"cY", "cCb", "cCr"};
        for (int plane = 0; plane < 3; ++plane) {
            if (!in.word(word) || word != ar_names[plane]) return faults.push_back(where + "expected " + ar_names[plane]), faults;
            const long long count = plane == 0 ? n : n + 1;
            for (long long i = 0; i < count; ++i) {
                long long c = 0;
                if (!in.number(c)) return faults.push_back(where + ar_names[plane] + " coefficients unreadable"), faults;
                if (c < -128 || c > 127) fault(std::string(ar_names[plane]) + " coefficient outside -128..127");
            }
        }
    }
    // Reached with a negative previous_end when no segment was read, or only segments whose end is
    // negative.
    if (previous_end < 0) faults.push_back("no segment");
    return faults;
}

}  // namespace tavrik::grain_table
