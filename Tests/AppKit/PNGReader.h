#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

// Reads a PNG back with Cairo for pixel checks.
struct PNGReader {
    explicit PNGReader(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~PNGReader() { cairo_surface_destroy(surface); }
    PNGReader(const PNGReader&) = delete;
    PNGReader& operator=(const PNGReader&) = delete;
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    // ARGB (premultiplied) of the pixel at (x, y) from the top-left.
    std::uint32_t pixel(int x, int y) {
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    }
    // How many pixels of the rectangle differ from `colour`.
    int countDifferent(int x0, int y0, int x1, int y1, std::uint32_t colour) {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) count += pixel(x, y) != colour;
        return count;
    }
    cairo_surface_t* surface;
};
