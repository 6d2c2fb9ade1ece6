/*
 * Produces the tray picture and packs pictures into an .ico. _make_icon decodes an icon file and
 * falls back to draw_icon, which paints from coordinates; ico_bytes goes the other way and
 * serialises images through bitmap_entry. Numbers are written low byte first whatever the host's
 * byte order, as the format requires. Images are converted to RGBA8888 so that their bytes have a
 * fixed order in memory.
 */
#include "launcher/icon.hpp"

#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace hangrix::launcher {

namespace {

QPolygonF polygon(std::initializer_list<std::pair<int, int>> points) {
    QPolygonF p;
    for (auto [x, y] : points)
        p << QPointF(x, y);
    return p;
}

void put_u16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void put_u32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// BITMAPINFOHEADER, bottom-up BGRA rows, then the 1-bit AND mask (set where transparent).
QByteArray bitmap_entry(const QImage& source) {
    const QImage img = source.convertToFormat(QImage::Format_RGBA8888);
    const int w = img.width();
    const int h = img.height();
    // One bit per pixel, padded to whole 4-byte groups: 16 pixels take 4 bytes, 48 take 8.
    const int mask_stride = ((w + 31) / 32) * 4;
    QByteArray out;
    put_u32(out, 40);
    put_u32(out, static_cast<std::uint32_t>(w));
    put_u32(out, static_cast<std::uint32_t>(2 * h));  // colour rows plus mask rows
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, 0);
    // For a 16 x 16 image: 1024 colour bytes plus 64 mask bytes, 1088 in all.
    put_u32(out, static_cast<std::uint32_t>(w * h * 4 + mask_stride * h));
    for (int i = 0; i < 4; ++i)
        put_u32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const uchar* row = img.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar* px = row + 4 * x;
            // The source bytes are R, G, B, A; the file wants B, G, R, A.
            out.append(static_cast<char>(px[2]));
            out.append(static_cast<char>(px[1]));
            out.append(static_cast<char>(px[0]));
            out.append(static_cast<char>(px[3]));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray mask(mask_stride, '\0');
        const uchar* row = img.constScanLine(y);
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Only an alpha of
        // exactly 0 is masked out.
        for (int x = 0; x < w; ++x)
            if (row[4 * x + 3] == 0)
                mask[x / 8] = static_cast<char>(mask[x / 8] | (0x80 >> (x % 8)));
        out.append(mask);
    }
    return out;
}

}  // namespace

QImage draw_icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling is set first, so the half-pixel shift that follows is in units of the 64-pixel grid:
    // at size 32 it moves the picture by a quarter pixel.
    p.scale(size / 64.0, size / 64.0);
    // Integer coordinates name pixel centres, as in the picture's description.
    p.translate(0.5, 0.5);
    p.setPen(Qt::NoPen);

    const QColor navy("#0F172A");
    const QColor accent("#2563EB");
    p.setBrush(navy);
    p.drawEllipse(QRectF(2, 2, 60, 60));

    // A 3-pixel ring lying inside the disc's edge.
    QPainterPath ring;
    ring.addEllipse(QRectF(2, 2, 60, 60));
    ring.addEllipse(QRectF(5, 5, 54, 54));
    // With odd-even filling the inner ellipse becomes a hole, which leaves only the band between
    // the two.
    ring.setFillRule(Qt::OddEvenFill);
    p.fillPath(ring, accent);

    p.setBrush(Qt::white);
    p.drawPolygon(
        polygon({{32, 6}, {36, 16}, {37, 38}, {35, 52}, {32, 62}, {29, 52}, {27, 38}, {28, 16}}));
    // The two wings mirror each other about x = 32: 4 and 60, 5 and 59, 31 and 33.
    p.drawPolygon(polygon({{32, 20}, {27, 26}, {4, 38}, {5, 42}, {31, 32}}));
    p.drawPolygon(polygon({{32, 20}, {37, 26}, {60, 38}, {59, 42}, {33, 32}}));
    // Painting must be finished before the image is converted.
    p.end();
    return img.convertToFormat(QImage::Format_RGBA8888);
}

QImage _make_icon(const std::filesystem::path& icon_file) {
    QImageReader reader(QString::fromStdString(icon_file.string()));
    // Of the sizes in an .ico, take the largest so that scaling only ever shrinks.
    QImage best;
    if (reader.canRead()) {
        const int count = reader.imageCount();
        // imageCount() can be 0 when the format does not tell, so one read is tried anyway.
        for (int i = 0; i < std::max(count, 1); ++i) {
            if (count > 1 && !reader.jumpToImage(i))
                break;
            QImage frame = reader.read();
            // A frame that fails to decode ends the search, but the best one so far is kept.
            if (frame.isNull())
                break;
            if (best.isNull() || frame.width() * frame.height() > best.width() * best.height())
                best = frame;
            if (count <= 1)
                break;
        }
    }
    if (best.isNull())
        return draw_icon();
    // The aspect ratio is ignored so that the result is 64 x 64 whatever the file holds.
    return best.convertToFormat(QImage::Format_RGBA8888)
        .scaled(ICON_SIZE, ICON_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray ico_bytes(const std::vector<QImage>& images) {
    QByteArray header;
    put_u16(header, 0);
    put_u16(header, 1);  // icon
    put_u16(header, static_cast<std::uint16_t>(images.size()));
    std::vector<QByteArray> entries;
    for (const auto& img : images)
        entries.push_back(bitmap_entry(img));

    // Image data starts after the 6-byte header and one 16-byte record per image. Four images put
    // the first at 70; if that is the 16-pixel one (40 + 1088 bytes), the second starts at 1198.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int w = images[i].width();
        const int h = images[i].height();
        // The field is one byte, and 0 stands for 256.
        header.append(static_cast<char>(w >= 256 ? 0 : w));
        header.append(static_cast<char>(h >= 256 ? 0 : h));
        header.append('\0');  // no palette
        header.append('\0');
        put_u16(header, 1);   // planes
        put_u16(header, 32);  // bits per pixel
        put_u32(header, static_cast<std::uint32_t>(entries[i].size()));
        put_u32(header, offset);
        offset += static_cast<std::uint32_t>(entries[i].size());
    }
    // Must keep the order in which the offsets were added up.
    for (const auto& e : entries)
        header.append(e);
    return header;
}

}  // namespace hangrix::launcher
