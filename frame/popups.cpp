#include "frame/popups.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"

constexpr size_t HELP_LINE_MAX = 256;

static std::string text_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string text_printf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

static std::vector<std::string> fault_lines(std::string first, int32_t entry, const char* file) {
  return {std::move(first), text_printf("Error[%d] No info available in %s", entry, file)};
}

// Reads the number of a tag after its "[", as "%d" would: true when a "]"
// closes it within one line's length. A "[" that ends the search is put back
// so that it can open the next tag.
static bool read_tag(FILE* f, int32_t& number) {
  std::string tag;
  int c;
  while ((c = fgetc(f)) != EOF && c != ']') {
    if (c == '[') {
      ungetc(c, f);
      return false;
    }
    if (c == '\n' || tag.size() >= HELP_LINE_MAX) return false;
    tag.push_back(static_cast<char>(c));
  }
  if (c != ']') return false;
  int parsed;
  if (sscanf(tag.c_str(), "%d", &parsed) != 1) return false;
  number = parsed;
  return true;
}

// Splits what follows the tag into lines until the next "[" or the end of
// the file; an empty piece just before that end is no line of the entry.
static void read_entry_text(FILE* f, std::vector<std::string>& lines) {
  std::string line = lines.back();
  lines.pop_back();
  int c;
  auto finish = [&](bool at_end) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!(at_end && line.empty())) lines.push_back(line);
    line.clear();
  };
  while ((c = fgetc(f)) != EOF && c != '[') {
    if (c == '\n') {
      finish(false);
    } else {
      if (line.size() >= HELP_LINE_MAX) {
        lines.push_back(line);
        line.clear();
      }
      line.push_back(static_cast<char>(c));
    }
  }
  finish(true);
}

std::vector<std::string> help_entry_lines(const char* file, int32_t entry, int32_t version) {
  FILE* f = fopen(file, "rb");
  if (!f) return fault_lines(text_printf("Could not find %s", file), entry, file);
  std::vector<std::string> lines;
  char head[7] = {};
  int file_version;
  if (fread(head, 1, 6, f) < 6) {
    lines = fault_lines(text_printf("File %s empty", file), entry, file);
  } else if (sscanf(head, "%d", &file_version) != 1 || file_version != version) {
    lines = fault_lines(text_printf("Error %d. Wrong version number in %s", entry, file), entry,
                        file);
  } else {
    int c;
    int32_t number;
    while ((c = fgetc(f)) != EOF) {
      if (c == '[' && read_tag(f, number) && number == entry) {
        lines.push_back(text_printf("[%d]", entry));
        read_entry_text(f, lines);
        break;
      }
    }
    if (lines.empty())
      lines = fault_lines(text_printf("Could not find info no %d", entry), entry, file);
  }
  fclose(f);
  return lines;
}

void read_help_entry(const char* file, int32_t& line, int32_t entry, int32_t output,
                     int32_t version) {
  std::vector<std::string> lines = help_entry_lines(file, entry, version);
  bool fault = lines[0].rfind(text_printf("[%d]", entry), 0) != 0;
  if (output == HELP_TO_CONSOLE) {
    for (size_t i = 0; i < lines.size(); i++) {
      platform::console_print(fault && i == 1 ? "\n%s\n" : "\n%s", lines[i].c_str());
      line++;
    }
    platform::console_flush();
    return;
  }
}
