#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// How many bytes the clipboard's owner would hand over in the format `mimeType`, learnt without
// taking them: the toolkit reads an offer whole before the program sees its size, so a huge
// offer is measured here first. Counting stops once it passes `cap` (the result is then larger
// than `cap`, not the offer's whole size). Nothing when it cannot be told: no X server, no owner,
// the format refused, or an owner that stopped answering.
std::optional<qint64> ClipboardOfferSize(const QString& mimeType, qint64 cap);
