// Draws the three built-in pointer pictures with Cairo and writes them, as PNG bytes, into a C++
// source file that the render library embeds. Runs at build time; its only argument is the
// output path.
//   0 arrow:         510 × 690, black arrow with a white outline, tip at (135, 111)
//   1 I-beam:        270 × 540, black glyph with a white outline, centred at (173.6, 322.6)
//   2 pointing hand: 555 × 549, white hand with a black outline, finger tip at (183, 105)

#include <cairo.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

void outline_and_fill(cairo_t* cr, double outline, double fr, double fg, double fb, double sr,
                      double sg, double sb) {
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr, sr, sg, sb);
    cairo_set_line_width(cr, outline);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, fr, fg, fb);
    cairo_fill(cr);
}

void arrow(cairo_t* cr) {
    const double s = 24.0, x0 = 135.0, y0 = 111.0;
    const double pts[][2] = {{0, 0}, {0, 17}, {4, 13}, {7, 20}, {9.2, 19}, {6.2, 12.2}, {12, 12.2}};
    cairo_move_to(cr, x0, y0);
    for (const auto& p : pts) cairo_line_to(cr, x0 + p[0] * s, y0 + p[1] * s);
    cairo_close_path(cr);
    outline_and_fill(cr, 36, 0, 0, 0, 1, 1, 1);
}

void ibeam(cairo_t* cr) {
    const double cx = 173.6, cy = 322.6, half = 200, serif = 55;
    auto path = [&] {
        cairo_move_to(cr, cx - serif, cy - half);
        cairo_curve_to(cr, cx - 10, cy - half, cx, cy - half + 10, cx, cy - half + 40);
        cairo_curve_to(cr, cx, cy - half + 10, cx + 10, cy - half, cx + serif, cy - half);
        cairo_move_to(cr, cx, cy - half + 40);
        cairo_line_to(cr, cx, cy + half - 40);
        cairo_move_to(cr, cx - serif, cy + half);
        cairo_curve_to(cr, cx - 10, cy + half, cx, cy + half - 10, cx, cy + half - 40);
        cairo_curve_to(cr, cx, cy + half - 10, cx + 10, cy + half, cx + serif, cy + half);
        cairo_move_to(cr, cx - 40, cy);
        cairo_line_to(cr, cx + 40, cy);
    };
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    path();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 44);
    cairo_stroke(cr);
    path();
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 18);
    cairo_stroke(cr);
}

void hand(cairo_t* cr) {
    const double tx = 183.0, ty = 105.0;  // tip of the index finger
    cairo_new_path(cr);
    // Index finger up from the palm, three folded fingers, thumb on the left.
    cairo_move_to(cr, tx - 38, ty + 30);
    cairo_arc(cr, tx, ty + 30, 38, 3.14159265, 0);
    cairo_line_to(cr, tx + 38, ty + 170);
    cairo_arc(cr, tx + 76, ty + 190, 36, 3.4, 6.0);
    cairo_arc(cr, tx + 148, ty + 205, 36, 3.4, 6.0);
    cairo_arc(cr, tx + 218, ty + 225, 34, 3.4, 6.2);
    cairo_line_to(cr, tx + 252, ty + 330);
    cairo_curve_to(cr, tx + 252, ty + 400, tx + 200, ty + 430, tx + 170, ty + 430);
    cairo_line_to(cr, tx + 20, ty + 430);
    cairo_curve_to(cr, tx - 20, ty + 430, tx - 60, ty + 380, tx - 90, ty + 330);
    cairo_line_to(cr, tx - 140, ty + 250);
    cairo_arc(cr, tx - 112, ty + 225, 36, 2.4, 5.6);
    cairo_line_to(cr, tx - 38, ty + 260);
    cairo_close_path(cr);
    outline_and_fill(cr, 22, 1, 1, 1, 0, 0, 0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 10);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (double dx : {76.0, 148.0}) {
        cairo_move_to(cr, tx + dx - 36 + 36, ty + 230);
        cairo_line_to(cr, tx + dx - 36 + 36, ty + 320);
    }
    cairo_stroke(cr);
}

std::vector<unsigned char> draw(int width, int height, void (*paint)(cairo_t*)) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    paint(cr);
    cairo_destroy(cr);
    std::vector<unsigned char> png;
    cairo_surface_write_to_png_stream(surface, append, &png);
    cairo_surface_destroy(surface);
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::vector<unsigned char> images[] = {draw(510, 690, arrow), draw(270, 540, ibeam),
                                                 draw(555, 549, hand)};
    std::string out =
        "// Generated at build time by cursor-art/generate.cpp.\n#include \"cursor_art.hpp\"\n"
        "namespace velmora::render {\nnamespace {\n";
    for (int i = 0; i < 3; ++i) {
        out += "const unsigned char kImage" + std::to_string(i) + "[] = {";
        for (std::size_t k = 0; k < images[i].size(); ++k) {
            if (k % 24 == 0) out += "\n";
            out += std::to_string(images[i][k]) + ",";
        }
        out += "};\n";
    }
    out +=
        "}  // namespace\nstd::span<const unsigned char> cursor_art_png(int index) {\n"
        "    switch (index) {\n"
        "        case 1: return kImage1;\n"
        "        case 2: return kImage2;\n"
        "        default: return kImage0;\n"
        "    }\n}\n}  // namespace velmora::render\n";
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) return 1;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && written ? 0 : 1;
}
