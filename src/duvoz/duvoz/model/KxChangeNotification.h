#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// One stored change notification (a row of kx_change_notification): the
// server's notice that a record changed, kept until it was carried out.
struct ChangeNotification
{
    int id = 0; // 0 while not stored
    std::string subject;
    // The changed record's kivo id ("Data"."kivo_id"); empty when the data names none.
    std::string kivo_id;
    // "Data" as compact JSON.
    std::string json;
    // "Data" carries the new state itself ("payload").
    bool has_payload = false;
    // When the row was made, seconds since 1970 UTC.
    int64_t timestamp = 0;
    // The codes of the failed attempts in order, ", " between them.
    std::string errors;

    // A select that found no row gives an empty record.
    bool isEmpty() const { return json.empty(); }
    void clear() { *this = ChangeNotification(); }

    // The codes of `errors`; a part that is no number is left out.
    std::vector<int> errorCodes() const;
};

} // namespace kx
