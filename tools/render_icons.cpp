// Build tool: renders the icon artwork to the PNG sizes of the desktop icon
// theme and to the window icon's 32 x 32 RGBA pixels as a C++ source.
//   quibbet-render-icons ICON.svg OUT_DIR WINDOW_ICON.cpp
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Loads the SVG scaled to size by size pixels. On failure it prints the GError message and exits
// with status 1, so callers never get a null pixbuf.
GdkPixbuf* render(const char* svg, int size) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(svg, size, size, &error);
  if (!pixbuf) {
    std::fprintf(stderr, "render-icons: %s\n", error->message);
    std::exit(1);
  }
  return pixbuf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ICON.svg OUT_DIR WINDOW_ICON.cpp\n", argv[0]);
    return 2;
  }
  // Each size is saved as OUT_DIR/quibbet-<size>.png, for example 48 gives quibbet-48.png. The
  // first save that fails ends the tool with status 1.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    GdkPixbuf* pixbuf = render(argv[1], size);
    std::string path = std::string(argv[2]) + "/quibbet-" + std::to_string(size) + ".png";
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
      std::fprintf(stderr, "render-icons: %s\n", error->message);
      return 1;
    }
    g_object_unref(pixbuf);
  }

  GdkPixbuf* icon = render(argv[1], 32);
  // The generated array holds exactly 32 * 32 * 4 bytes, so the render must have 4 channels and be
  // 32 by 32.
  if (gdk_pixbuf_get_n_channels(icon) != 4 || gdk_pixbuf_get_width(icon) != 32 ||
      gdk_pixbuf_get_height(icon) != 32) {
    std::fprintf(stderr, "render-icons: the window icon is not 32 x 32 RGBA\n");
    return 1;
  }
  std::ofstream out(argv[3]);
  out << "// Generated from icons/quibbet.svg by quibbet-render-icons.\n"
         "#include \"host/window_icon.h\"\n\nnamespace qb {\nnamespace {\n"
         "const unsigned char kPixels[32 * 32 * 4] = {";
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  int stride = gdk_pixbuf_get_rowstride(icon);
  // Each row starts at y * stride, which can be more than 32 * 4 = 128 bytes. Only the first 128
  // bytes of each row are written, as one line of the array.
  for (int y = 0; y < 32; ++y) {
    out << "\n   ";
    for (int x = 0; x < 32 * 4; ++x) out << ' ' << static_cast<int>(pixels[y * stride + x]) << ',';
  }
  out << "\n};\n}  // namespace\n\nstd::span<const unsigned char> window_icon_rgba() {\n"
         "  return kPixels;\n}\n\n}  // namespace qb\n";
  g_object_unref(icon);
  // Returns 1 if opening or writing the output file failed.
  return out ? 0 : 1;
}
