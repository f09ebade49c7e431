#pragma once

#include <QRegularExpression>
#include <QString>
#include <QVector>

// What a word is for spell checking, one rule for the highlighter and for the
// edit's menu (its suggestions, Ignore, Add and the correction), so a
// correction replaces exactly the word that was underlined.
//
// A word is a run of word characters (letters, digits, marks, underscore),
// commas and carets, so "1,000" and "x^2" stay whole, with an apostrophe
// between two of them taken in ("don't", "O'Brien"): split there, "isn" of
// "isn't" would be underlined. A word may begin with a backslash ("\foo"),
// which spell checking leaves alone.
namespace SpellingWords {

struct Span
{
    int start = 0;
    int length = 0;
    int end() const { return start + length; }
    bool isEmpty() const { return length == 0; }
};

QVector<Span> words(const QString& text);

// The word at a column of the text: the one the column is in, else the one
// that ends there (the pointer just after a word's last letter); empty when
// there is none.
Span wordAt(const QString& text, int column);

// Whether the text ends in a word still being typed: a letter, or an
// apostrophe just after one ("isn'").
bool endsInWordBeingTyped(const QString& text);

// Whole-word occurrences of a word, its characters taken literally.
QRegularExpression occurrencePattern(const QString& word);

} // namespace SpellingWords
