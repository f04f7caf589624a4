#pragma once

// Makes the design's font families, rare off Windows, stand for metric-compatible ones that
// are there: "MS Sans Serif" for Microsoft Sans Serif, Liberation Sans or DejaVu Sans;
// "Arial Narrow" for Liberation Sans Narrow or DejaVu Sans Condensed. Before any widget of
// the window asks for its font.
void SubstituteDesignFonts();
