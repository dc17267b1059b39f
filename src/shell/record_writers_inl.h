/*
 * Holds the template bodies that write a list or a whole text, leaving each record to the
 * write_record overload for its type.
 */
#pragma once

#include "common/json_writer.h"

namespace dravin {

template <class Record>
void write_record(JsonWriter& writer, const std::vector<Record>& records)
{
    // Opened before the loop, so an empty list still gives [].
    writer.begin_array();
    for (const auto& record : records)
        write_record(writer, record);
    writer.end_array();
}

template <class Record>
std::string to_json_text(const Record& record)
{
    JsonWriter writer;
    write_record(writer, record);
    return writer.take();
}

}  // namespace dravin
