#pragma once

#include <QSize>
#include <QtGlobal>

#include <functional>

class DecodeBudget;
class QIODevice;

// One decode as the reader hands it to a format's decoder: the bytes, the
// budget, the bound on what the picture may claim and the size it is wanted
// at for the size its own header gives.
struct DecodeJob
{
    QIODevice* device = nullptr;
    // The bytes the device holds from where the picture starts; 0: unknown (a stream).
    qint64 bytes = 0;
    DecodeBudget* budget = nullptr;
    // 0: no bound.
    qint64 maxDeclaredPixels = 0;
    // At most the size given each way; a JPEG may come larger, to be scaled after.
    std::function<QSize(QSize declared)> targetFor;
    // Turn a camera's picture upright as its Exif orientation says.
    bool autoTransform = false;

    // Whether a picture of this size may be decoded at all; the budget's error says why not.
    bool declaredAllowed(QSize declared) const;
};
