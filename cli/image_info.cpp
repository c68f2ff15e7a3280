/*
 * Renders an image's reader facts and information record in two steps: Describe builds an ordered
 * list of fields, and then TextLines or JsonFields walks that list. Both renderings share the one
 * list, so they agree on keys, order and digits. Groups nest, and both walkers recurse into them.
 * The fields own copies of their texts, so the list does not depend on the record once built.
 */
#include "image_info.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "clijson.h"

namespace {

// One described field: a text, a number (already formatted), a list of
// numbers, or a group of fields. Numbers are kept as text so that the two
// renderings print exactly the same digits.
struct Field {
  // The kind decides which one of the members below carries the value; the others stay empty, and
  // the walkers look only at the one that matches.
  enum Kind { kText, kNumber, kNumbers, kGroup } kind;
  std::string key;
  std::string text;               // kText, kNumber
  std::vector<std::string> nums;  // kNumbers
  std::vector<Field> group;       // kGroup
};

// The shortest decimal form that reads back as the same float; "nan" or
// "inf" for non-finite values (JSON prints those as null).
std::string Num(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  // Given a float, to_chars finds the shortest digits for that type: 0.1f prints as 0.1, where
  // widening it to double first would give 0.10000000149011612. It also ignores the locale, so the
  // decimal point is a dot, as JSON needs. No NUL is written, hence the end pointer in the result.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string Num(long long v) {
  return std::to_string(v);
}

bool Finite(const std::string &num) {
  // Works on the text made by Num: "nan", "inf" and "-inf" all contain an n, while a finite number
  // has only digits, a sign, a dot or an exponent e.
  return num.find_first_of("ni") == std::string::npos;
}

Field Text(const char *key, std::string_view v) {
  return {Field::kText, key, std::string(v), {}, {}};
}
Field Number(const char *key, std::string v) {
  return {Field::kNumber, key, std::move(v), {}, {}};
}

// A fixed-size text field of the record, read up to its NUL or its end,
// whichever comes first, so an unterminated field cannot run past it.
template <size_t N>
std::string_view Chars(const char (&a)[N]) {
  return std::string_view(a, strnlen(a, N));
}

const char *DataTypeWord(int t) {
  static const char *const words[] = {"ubyte", "ushort", "float"};
  // The index is the stored code, so the order of the words matters. A code outside the table
  // gives nullptr, which EnumField turns into a plain number.
  return t >= 0 && t < 3 ? words[t] : nullptr;
}

const char *FormatWord(int f) {
  static const char *const words[] = {"rgb", "cmy", "cmyk", "xyz", "y", "a", "d"};
  return f >= 0 && f < 7 ? words[f] : nullptr;
}

Field EnumField(const char *key, int v, const char *word) {
  // A code without a word is still reported, as its number, so in JSON the value is a string for a
  // known code and a number for an unknown one.
  return word ? Text(key, word) : Number(key, Num(static_cast<long long>(v)));
}

// The order of the push_back calls is the order of the output. A new field added here appears in
// both the text and the JSON form without further changes.
std::vector<Field> Describe(const char *file, const _ImgReader &ir, const _ImgInfo &info) {
  std::vector<Field> f;
  f.push_back(Text("file", file));
  std::string_view list = ir.ri && ir.ri->suffixList ? ir.ri->suffixList : "";
  // The format name is what precedes the first dot of the suffix list, so "A.b.c" gives "A".
  // Without a dot, find returns npos and the whole list is taken; a reader with no list gives an
  // empty text.
  f.push_back(Text("format", list.substr(0, list.find('.'))));
  if (ir.encoding) f.push_back(Text("encoding", ir.encoding));
  f.push_back(Number("width", Num(static_cast<long long>(ir.xres))));
  f.push_back(Number("height", Num(static_cast<long long>(ir.yres))));
  f.push_back(Number("pixaspect", Num(ir.pixAspect)));

  Field cs{Field::kGroup, "colorspace", {}, {}, {}};
  cs.group.push_back(EnumField("dtype", ir.cs.dtype, DataTypeWord(ir.cs.dtype)));
  cs.group.push_back(EnumField("format", ir.cs.format, FormatWord(ir.cs.format)));
  cs.group.push_back(Number("gamma", Num(ir.cs.gamma)));
  Field chroma{Field::kNumbers, "chroma", {}, {}, {}};
  // Flattens the four x 2 table row by row into eight numbers, so the pair of row i sits at
  // positions 2i and 2i + 1.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 2; j++) chroma.nums.push_back(Num(ir.cs.chroma[i][j]));
  cs.group.push_back(std::move(chroma));
  f.push_back(std::move(cs));

  // A field of the record is read only when its flag is set; otherwise its key is left out
  // altogether, rather than printed with a zero or empty value.
  const int32_t fl = info.flags;
  // One flag covers all four source fields, so they appear or are absent together.
  if (fl & IIFsource) {
    f.push_back(Text("make", Chars(info.source.make)));
    f.push_back(Text("model", Chars(info.source.model)));
    f.push_back(Text("vers", Chars(info.source.vers)));
    f.push_back(Number("stype", Num(static_cast<long long>(info.source.stype))));
  }
  if (fl & IIFcapdate) f.push_back(Text("capdate", Chars(info.capdate)));
  if (fl & IIFexptime) f.push_back(Number("exptime", Num(info.exptime)));
  if (fl & IIFaperture) f.push_back(Number("aperture", Num(info.aperture)));
  if (fl & IIFasa) f.push_back(Number("asa", Num(info.asa)));
  if (fl & IIFfocus) f.push_back(Number("focus", Num(info.focus)));
  if (fl & IIFflash) f.push_back(Number("flash", Num(static_cast<long long>(info.flash))));
  if (fl & IIFwhitebal) f.push_back(Number("whitebal", Num(static_cast<long long>(info.whitebal))));
  if (fl & IIFhdensity) f.push_back(Number("hdensity", Num(info.hdensity)));
  if (fl & IIFhvangle) f.push_back(Number("hvangle", Num(info.hvangle)));
  if (fl & IIFstonits) f.push_back(Number("stonits", Num(info.stonits)));
  if (fl & IIFgmtoffset) f.push_back(Number("gmtoffset", Num(info.gmtoffset)));
  if (fl & IIFlongitude) f.push_back(Number("longitude", Num(info.longitude)));
  if (fl & IIFlatitude) f.push_back(Number("latitude", Num(info.latitude)));
  if (fl & IIFview) f.push_back(Text("view", Chars(info.view)));
  if (fl & IIFowner) f.push_back(Text("owner", Chars(info.owner)));
  if (fl & IIFparams) f.push_back(Text("params", Chars(info.params)));
  if (fl & IIFcomments) f.push_back(Text("comments", Chars(info.comments)));
  if (fl & IIFquality) f.push_back(Number("quality", Num(static_cast<long long>(info.quality))));
  if (fl & IIFcrop) {
    Field crop{Field::kGroup, "crop", {}, {}, {}};
    crop.group.push_back(Number("xleft", Num(static_cast<long long>(info.crop.xleft))));
    crop.group.push_back(Number("xright", Num(static_cast<long long>(info.crop.xright))));
    crop.group.push_back(Number("ytop", Num(static_cast<long long>(info.crop.ytop))));
    crop.group.push_back(Number("ybottom", Num(static_cast<long long>(info.crop.ybottom))));
    f.push_back(std::move(crop));
  }
  return f;
}

// ---- text ----

void TextLines(std::string &out, const std::string &key, const Field &f) {
  // The key passed in is the full dotted path, which may be longer than f.key; f.key itself is not
  // used here.
  switch (f.kind) {
    case Field::kText: {
      // One line per text line; a final newline ends the last line rather
      // than opening an empty one.
      std::string_view t = f.text;
      // An empty text would skip the loop below, so its key is printed here to show that the field
      // is present.
      if (t.empty()) out += key + ":\n";
      while (!t.empty()) {
        size_t nl = t.find('\n');
        std::string_view line = t.substr(0, nl);
        out += key + ": ";
        out.append(line);
        out += '\n';
        // When the newline is the last character, substr starts exactly at the end and yields an
        // empty view, which ends the loop: "a\nb\n" gives two lines. An empty line in the middle,
        // as in "a\n\nb", keeps a line of its own.
        t = nl == std::string_view::npos ? std::string_view() : t.substr(nl + 1);
      }
      break;
    }
    case Field::kNumber:
      out += key + ": " + f.text + "\n";
      break;
    case Field::kNumbers:
      out += key + ":";
      for (const auto &n : f.nums) out += " " + n;
      out += "\n";
      break;
    case Field::kGroup:
      // Each level puts its key in front, so a gamma in the group colorspace is printed as
      // colorspace.gamma. The group gets no line of its own.
      for (const auto &g : f.group) TextLines(out, key + "." + g.key, g);
      break;
  }
}

// ---- JSON ----

void JsonNumber(std::string &out, const std::string &n) {
  out += Finite(n) ? n : "null";
}

void JsonFields(std::string &out, const std::vector<Field> &fields, int indent) {
  // Fields stand two blanks deeper than the object's closing brace: with indent 2 they begin at
  // column 4 and the brace at column 2.
  std::string pad(static_cast<size_t>(indent) + 2, ' ');
  out += "{\n";
  for (size_t i = 0; i < fields.size(); i++) {
    const Field &f = fields[i];
    out += pad;
    CliJsonString(out, f.key);
    out += ": ";
    switch (f.kind) {
      case Field::kText:
        CliJsonString(out, f.text);
        break;
      case Field::kNumber:
        JsonNumber(out, f.text);
        break;
      case Field::kNumbers:
        out += '[';
        for (size_t k = 0; k < f.nums.size(); k++) {
          if (k) out += ", ";
          JsonNumber(out, f.nums[k]);
        }
        out += ']';
        break;
      case Field::kGroup:
        // The nested object opens on the line of its key, and its brace closes under that key
        // because its indent equals this level's padding.
        JsonFields(out, f.group, indent + 2);
        break;
    }
    // JSON allows no comma after the last member, so the last field gets only the newline.
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  // No newline follows the brace, so the caller can go on with a comma or with the end of an
  // enclosing object.
  out += std::string(static_cast<size_t>(indent), ' ') + "}";
}

}  // namespace

std::string CliInfoText(const char *file, const _ImgReader &ir, const _ImgInfo &info) {
  std::string out;
  for (const auto &f : Describe(file, ir, info)) TextLines(out, f.key, f);
  return out;
}

std::string CliInfoJson(const char *file, const _ImgReader &ir, const _ImgInfo &info, int indent) {
  std::string out;
  JsonFields(out, Describe(file, ir, info), indent);
  return out;
}
