// Mends the Turtle files that JUCE 7.0.5's LV2 helper writes into a bundle, run right after it:
//
// - a discrete parameter's scale points carry the plain value that selects their item (JUCE writes
//   the normalised position, 0, 0.333, 0.667, 1, against a plain range of 0 to 3);
// - properties that are not valid where JUCE puts them are left out: port properties on
//   parameters (parameters are no ports), ui:noUserResize among the editor's extension data and
//   opts:interface among its optional features (it is extension data, listed there already);
// - the maintainer's empty homepage and mailbox (<> resolves to dsp.ttl itself) are left out,
//   and the plug-in is typed a doap:Project, whose properties the maintainer and release are;
// - the block length the instance needs is declared required (JUCE's instantiation fails
//   without it);
// - the preset gets a label, and the state key it stores is defined.
//
// Each mend looks for the text JUCE writes and fails the build when it is not there, so that a
// change in JUCE's output is noticed here rather than in a host.
//
// Usage: lumidra_lv2_turtle <bundle folder> <plug-in URI> <preset label>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);

    if (! in)
        throw std::runtime_error ("cannot read " + path);

    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;

    if (! out)
        throw std::runtime_error ("cannot write " + path);
}

void replaceOnce (std::string& text, const std::string& from, const std::string& to, const std::string& what)
{
    const auto at = text.find (from);

    if (at == std::string::npos)
        throw std::runtime_error ("JUCE's output changed: no " + what);

    text.replace (at, from.size(), to);
}

std::vector<std::string> splitStatements (const std::string& text)
{
    std::vector<std::string> statements;
    size_t start = 0;

    for (;;)
    {
        const auto end = text.find (" .\n", start);

        if (end == std::string::npos)
        {
            statements.push_back (text.substr (start));
            return statements;
        }

        statements.push_back (text.substr (start, end + 3 - start));
        start = end + 3;
    }
}

/** The number after a "\t<key> " in a statement (the key with its prefix). */
double readNumber (const std::string& statement, const std::string& key)
{
    const auto at = statement.find ("\t" + key + " ");

    if (at == std::string::npos)
        throw std::runtime_error ("JUCE's output changed: a discrete parameter without " + key);

    return std::strtod (statement.c_str() + at + key.size() + 2, nullptr);
}

std::string numberText (double value)
{
    char text[64];

    if (value == std::round (value))
        std::snprintf (text, sizeof (text), "%.0f", value);
    else
        std::snprintf (text, sizeof (text), "%.9g", value);

    return text;
}

/** A parameter with scale points: the port properties go, its range becomes integers, and point i
    of n gets the plain value at i / (n - 1) of the range (every discrete parameter here has a
    linear range). */
std::string mendParameter (std::string statement)
{
    const std::string pointValue = "\t\trdf:value ";

    if (statement.find ("\ta lv2:Parameter ;") == std::string::npos
        || statement.find ("\tlv2:scalePoint ") == std::string::npos)
        return statement;

    const auto minimum = readNumber (statement, "lv2:minimum");
    const auto maximum = readNumber (statement, "lv2:maximum");

    const auto properties = statement.find ("\tlv2:portProperty lv2:enumeration");
    if (properties == std::string::npos)
        throw std::runtime_error ("JUCE's output changed: scale points without lv2:enumeration");
    statement.erase (properties, statement.find ('\n', properties) + 1 - properties);

    // Whole numbers: hosts that read the port properties for a menu (JUCE's among them) take an
    // integer range as discrete instead, and the plug-in takes integer atoms as it takes floats.
    const auto range = statement.find ("\trdfs:range atom:Float ;");
    if (range == std::string::npos)
        throw std::runtime_error ("JUCE's output changed: a discrete parameter without a float range");
    statement.replace (range, std::string ("\trdfs:range atom:Float ;").size(), "\trdfs:range atom:Int ;");

    std::vector<size_t> points;
    for (auto at = statement.find (pointValue); at != std::string::npos; at = statement.find (pointValue, at + 1))
        points.push_back (at + pointValue.size());

    if (points.size() < 2)
        throw std::runtime_error ("JUCE's output changed: fewer than two scale points");

    // Back to front, so the positions found stay valid.
    for (auto i = points.size(); i-- > 0;)
    {
        const auto start = points[i];
        const auto end = statement.find (" ;", start);
        const auto plain = minimum + (maximum - minimum) * (double) i / (double) (points.size() - 1);
        statement.replace (start, end - start, numberText (plain));
    }

    return statement;
}

void mendDsp (const std::string& path)
{
    auto text = readFile (path);
    std::string mended;

    for (const auto& statement : splitStatements (text))
        mended += mendParameter (statement);

    // The maintainer and the release are a project's properties: the plug-in is its own project.
    replaceOnce (mended, "\ta lv2:Plugin ;\n\tdoap:name ", "\ta lv2:Plugin , doap:Project ;\n\tdoap:name ", "plug-in type");
    replaceOnce (mended, "\t\tfoaf:homepage <> ;\n", "", "empty maintainer homepage");
    replaceOnce (mended, "\t\tfoaf:mbox <> ;\n", "", "empty maintainer mailbox");
    replaceOnce (mended, "\topts:supportedOption\n\t\tbufs:maxBlockLength .\n",
                 "\topts:supportedOption\n\t\tbufs:maxBlockLength ;\n\topts:requiredOption\n\t\tbufs:maxBlockLength .\n",
                 "supported block length option");
    writeFile (path, mended);
}

void mendUi (const std::string& path)
{
    auto text = readFile (path);
    replaceOnce (text, "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n",
                 "\t\topts:interface ,\n\t\tui:resize ;\n", "editor extension data");

    const auto optional = text.find ("\tlv2:optionalFeature\n");
    if (optional == std::string::npos)
        throw std::runtime_error ("JUCE's output changed: no editor optional features");
    const auto options = text.find ("\t\topts:interface ,\n", optional);
    if (options == std::string::npos)
        throw std::runtime_error ("JUCE's output changed: no opts:interface among the optional features");
    text.erase (options, std::string ("\t\topts:interface ,\n").size());

    writeFile (path, text);
}

void mendManifest (const std::string& path, const std::string& uri, const std::string& presetLabel)
{
    auto text = readFile (path);
    replaceOnce (text, "\trdfs:label \"\" ;\n", "\trdfs:label \"" + presetLabel + "\" ;\n", "unlabelled preset");

    // The key under which a preset names its JUCE program; hosts store it as it is.
    text += "<" + uri + ":Program>\n"
            "\ta rdf:Property ;\n"
            "\trdfs:label \"Program\" ;\n"
            "\trdfs:comment \"The index of the plug-in program the preset selects.\" ;\n"
            "\trdfs:range xsd:int .\n";

    replaceOnce (text, "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n",
                 "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                 "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n", "rdfs prefix");
    writeFile (path, text);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "Usage: %s <bundle folder> <plug-in URI> <preset label>\n", argv[0]);
        return 2;
    }

    const std::string bundle = argv[1];

    try
    {
        mendDsp (bundle + "/dsp.ttl");
        mendUi (bundle + "/ui.ttl");
        mendManifest (bundle + "/manifest.ttl", argv[2], argv[3]);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s: %s: %s\n", argv[0], bundle.c_str(), e.what());
        return 1;
    }

    return 0;
}
