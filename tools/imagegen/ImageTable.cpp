/*
 * Parses a text table of image specs into ImageSpec records, in file order. Each non-blank line,
 * once any `#` comment is cut off, must hold six whitespace-separated fields: name, plug-in
 * (`verb`, `delay` or `both`), columns, rows, frame width and frame height. The first bad line
 * stops parsing with a std::runtime_error naming the file and line.
 */
#include "ImageTable.h"

#include <stdexcept>

namespace lumidra::images
{

juce::Array<ImageSpec> readImageTable (const juce::File& file)
{
    juce::StringArray lines;
    file.readLines (lines);

    // An empty result throws, whether the file is empty or could not be read.
    if (lines.isEmpty())
        throw std::runtime_error ("cannot read " + file.getFullPathName().toStdString());

    juce::Array<ImageSpec> specs;
    juce::StringArray seen;

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].upToFirstOccurrenceOf ("#", false, false).trim();

        if (line.isEmpty())
            continue;

        auto fields = juce::StringArray::fromTokens (line, " \t", "");
        fields.removeEmptyStrings();

        const auto fail = [&] (const juce::String& why)
        {
            // i + 1 gives the one-based line in the file, since blank and comment lines still
            // count.
            throw std::runtime_error ((file.getFileName() + ":" + juce::String (i + 1) + ": " + why).toStdString());
        };

        if (fields.size() != 6)
            fail ("expected 6 fields");

        ImageSpec spec;
        spec.name = fields[0];
        // `both` sets both flags. Any other word leaves both false, which the check below rejects.
        spec.verb = fields[1] == "verb" || fields[1] == "both";
        spec.delay = fields[1] == "delay" || fields[1] == "both";
        // getIntValue gives 0 for a non-numeric field, so such a field fails the positive-size
        // check rather than slipping through.
        spec.columns = fields[2].getIntValue();
        spec.rows = fields[3].getIntValue();
        spec.frameWidth = fields[4].getIntValue();
        spec.frameHeight = fields[5].getIntValue();

        if (! (spec.verb || spec.delay))
            fail ("unknown plug-in " + fields[1]);

        if (spec.columns <= 0 || spec.rows <= 0 || spec.frameWidth <= 0 || spec.frameHeight <= 0)
            fail ("sizes must be positive");

        // Names must be unique because painters are looked up by name alone.
        if (seen.contains (spec.name))
            fail ("duplicate " + spec.name);

        seen.add (spec.name);
        specs.add (spec);
    }

    return specs;
}

} // namespace lumidra::images
