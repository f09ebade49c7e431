#pragma once

#include <QString>

namespace kivo::test {

// The text a PDF file shows, page by page, lines as they are drawn:
// pdftotext's reading when it is installed, else the file's own text objects
// read here (streams inflated, each font's ToUnicode map applied to the
// glyph codes its text operators draw). The second reading knows only what
// Qt's PDF writer produces, and its blanks may be tabs or gaps rather than
// spaces; `usedPdftotext` says which one answered. Empty when the file cannot
// be read.
QString pdfText(const QString& path, bool* usedPdftotext = nullptr);

// The text of the file's own text objects only (see above).
QString pdfTextObjects(const QString& path);

} // namespace kivo::test
