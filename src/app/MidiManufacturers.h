#pragma once
// The names of System Exclusive manufacturer IDs, from the MMA / AMEI list kept in
// app/data/midi-manufacturers.tsv (its first line names its sources) and built into the program.
#include <QString>
#include <cstdint>
#include <vector>

namespace sonvedra {

// The company the ID is assigned to (one byte, or 00 and two bytes), "(rescinded)" and all as
// the list says; empty when the list has no such ID.
QString ManufacturerName(const std::vector<uint8_t>& id);
// Where the list comes from: its first line, without the "# ".
QString ManufacturerListSource();
// The table's text as the file holds it (generated from the data file).
const char* ManufacturerTableText();

} // namespace sonvedra
