/*
 * Puts an image's facts into one JSON object whose keys are the same for whatever image, with a
 * null where no version is announced.
 */
#include "ImageJson.h"

QJsonObject ImageFactsJson(const ImageFacts& image) {
    return {{"file", QString::fromStdString(image.fileName)},
            {"size", static_cast<qint64>(image.size)},
            {"sha256", QString::fromStdString(image.sha256)},
            {"signer", QString::fromStdString(image.signer)},
            {"announced",
             image.announced ? QJsonValue(QString::fromStdString(VersionText(*image.announced))) : QJsonValue()},
            {"accepted", image.Sendable()}};
}
