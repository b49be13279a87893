// The image's facts as the command's JSON events carry them (upgrade's
// "image" event, check's "headset" events).
#pragma once

#include <QJsonObject>

#include "ImagePlan.h"

// file, size, sha256, signer, announced (null when unsigned) and accepted
// (it would be sent).
QJsonObject ImageFactsJson(const ImageFacts& image);
