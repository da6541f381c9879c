package com.tarsk.mirel.ledra.browser;

import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParseException;
import com.google.gson.stream.JsonReader;
import com.google.gson.stream.JsonToken;
import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.SoftwareElement;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;

import java.io.IOException;
import java.io.Reader;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.Vector;

/**
 * Reads an export document, strictly, into components ready to register:
 * every fault (syntax, truncation, a wrong field) is found before anything
 * is written. Components are read one at a time from the stream, so the
 * document is held in memory only as the components it describes.
 */
final class ExportDocument {

    /** A component as the document gives it, links kept apart for the second pass. */
    static final class Entry {
        final String where;
        final RegistryComponent component;
        final RegistryInstance parent;
        final List<RegistryInstance> children;
        final List<RegistryInstance> requires;
        final List<RegistryInstance> dependents;

        Entry(String where, RegistryComponent component, RegistryInstance parent,
                List<RegistryInstance> children, List<RegistryInstance> requires,
                List<RegistryInstance> dependents) {
            this.where = where;
            this.component = component;
            this.parent = parent;
            this.children = children;
            this.requires = requires;
            this.dependents = dependents;
        }
    }

    private ExportDocument() {
    }

    /**
     * A reader that refuses an object naming a member twice, at any depth: readers of JSON
     * differ on which of the two counts (this one would take the last), and an export has none.
     */
    private static final class OnceEachReader extends JsonReader {
        private final String name;
        private final Deque<Set<String>> members = new ArrayDeque<>();

        OnceEachReader(Reader in, String name) {
            super(in);
            this.name = name;
        }

        @Override
        public void beginObject() throws IOException {
            super.beginObject();
            members.push(new HashSet<>());
        }

        @Override
        public void endObject() throws IOException {
            super.endObject();
            members.pop();
        }

        @Override
        public String nextName() throws IOException {
            String member = super.nextName();
            if (!members.peek().add(member)) {
                throw fault(name, this, "\"" + member + "\" appears twice");
            }
            return member;
        }
    }

    /** The components of the document; a fault ends it with its place. */
    static List<Entry> read(Reader in, String name) {
        JsonReader r = new OnceEachReader(in, name);
        r.setLenient(false);
        List<Entry> entries = new ArrayList<>();
        boolean sawFormat = false;
        boolean sawVersion = false;
        boolean sawComponents = false;
        try {
            r.beginObject();
            while (r.hasNext()) {
                String key = r.nextName();
                switch (key) {
                    case "format":
                        String format = r.nextString();
                        if (!ExportCommand.FORMAT.equals(format)) {
                            throw fault(name, r, "\"format\" is \"" + format + "\", not \""
                                    + ExportCommand.FORMAT + "\"");
                        }
                        sawFormat = true;
                        break;
                    case "formatVersion":
                        if (r.peek() != JsonToken.NUMBER) {
                            throw fault(name, r, "\"formatVersion\": expected a whole number");
                        }
                        int version = r.nextInt();
                        if (version != ExportCommand.FORMAT_VERSION) {
                            throw fault(name, r, "format version " + version + " is not one this browser reads ("
                                    + ExportCommand.FORMAT_VERSION + ")");
                        }
                        sawVersion = true;
                        break;
                    case "components":
                        r.beginArray();
                        while (r.hasNext()) {
                            String where = "components[" + entries.size() + "]";
                            JsonElement e = Json.GSON.getAdapter(JsonElement.class).read(r);
                            entries.add(entry(e, where, name, r));
                        }
                        r.endArray();
                        sawComponents = true;
                        break;
                    default:
                        r.skipValue();
                        break;
                }
            }
            r.endObject();
            boolean more;
            try {
                more = r.peek() != JsonToken.END_DOCUMENT;
            } catch (com.google.gson.stream.MalformedJsonException e) {
                more = true;
            }
            if (more) {
                throw fault(name, r, "more data after the document");
            }
        } catch (BrowserException e) {
            throw e;
        } catch (IllegalStateException | NumberFormatException | JsonParseException e) {
            throw BrowserException.failure(name + ": not an export document: " + e.getMessage());
        } catch (java.nio.charset.CharacterCodingException e) {
            // The reader decodes strictly (MalformedInputException): say so, not the decoder's byte count.
            throw BrowserException.failure(name + ": not UTF-8 text (invalid byte sequence)");
        } catch (java.io.EOFException e) {
            throw BrowserException.failure(name + ": truncated: " + plain(e));
        } catch (com.google.gson.stream.MalformedJsonException e) {
            throw BrowserException.failure(name + ": malformed: " + plain(e));
        } catch (IOException e) {
            // The file, not its text: a read that failed part way (a closed standard input, an I/O error).
            throw BrowserException.failure("cannot read " + name + ": " + e.getMessage());
        }
        if (!sawFormat || !sawVersion || !sawComponents) {
            throw BrowserException.failure(name + ": not an export document (it lacks \""
                    + (!sawFormat ? "format" : !sawVersion ? "formatVersion" : "components") + "\")");
        }
        checkIdentities(entries, name);
        return entries;
    }

    /** gson's message without its advice to the programmer. */
    private static String plain(IOException e) {
        return String.valueOf(e.getMessage())
                .replace("Use JsonReader.setLenient(true) to accept malformed JSON", "malformed JSON");
    }

    private static BrowserException fault(String name, JsonReader r, String what) {
        return BrowserException.failure(name + ": " + what + place(r));
    }

    /** " at line L column C path P", from JsonReader's own description of where it stands. */
    private static String place(JsonReader r) {
        String at = r.toString();
        int i = at.indexOf(" at line ");
        return i < 0 ? "" : at.substring(i);
    }

    private static Entry entry(JsonElement e, String where, String name, JsonReader r) {
        try {
            JsonObject o = object(e, where);
            int typeCode = integer(o, "typeCode", where);
            RegistryComponent c = create(typeCode);
            c.setComponentType(typeCode);
            c.setID(string(o, "id", where, false));
            int instance = integer(o, "instance", where);
            if (instance < 1) {
                throw new IllegalArgumentException(where + ".instance: " + instance + " is not a positive number");
            }
            c.setInstanceNumber(instance);
            c.setVersion(string(o, "version", where, true));
            c.setVendor(string(o, "vendor", where, true));
            c.setUniqueName(string(o, "uniqueName", where, true));
            c.setLocation(string(o, "location", where, true));
            c.setUninstaller(string(o, "uninstaller", where, true));
            c.setDisplayName(displayName(o, where));
            // The registry keeps a version once and a key once, and neither as null: such an
            // entry would be dropped, or overwrite another, rather than stored as written.
            Vector<String> versions = new Vector<>();
            Set<String> seenVersions = new HashSet<>();
            JsonArray versionList = array(o, "compatibleVersions", where);
            for (int i = 0; i < versionList.size(); i++) {
                String at = where + ".compatibleVersions[" + i + "]";
                JsonElement v = versionList.get(i);
                if (v.isJsonNull()) {
                    throw new IllegalArgumentException(at + ": must not be null");
                }
                String version = primitive(v, at);
                if (!seenVersions.add(version)) {
                    throw new IllegalArgumentException(at + ": \"" + version + "\" is listed twice");
                }
                versions.add(version);
            }
            c.addBackwardCompatableVersion(versions);
            Vector<KeyValuePair> data = new Vector<>();
            Set<String> keys = new HashSet<>();
            JsonArray pairs = array(o, "data", where);
            for (int i = 0; i < pairs.size(); i++) {
                String at = where + ".data[" + i + "]";
                JsonObject p = object(pairs.get(i), at);
                String key = string(p, "key", at, false);
                if (!keys.add(key)) {
                    throw new IllegalArgumentException(at + ": key \"" + key + "\" is listed twice");
                }
                data.add(new KeyValuePair(key, string(p, "value", at, true)));
            }
            c.setAppData(data);
            // Links are made once everything is registered.
            c.setChildren(new Vector<>());
            c.setRequiredComponents(new Vector<>());
            c.setDependentComponents(new Vector<>());
            JsonElement parent = o.get("parent");
            RegistryInstance parentRef = parent == null || parent.isJsonNull() ? null : ref(parent, where + ".parent");
            return new Entry(where, c, parentRef, refs(o, "children", where), refs(o, "requires", where),
                    refs(o, "dependents", where));
        } catch (IllegalArgumentException | IllegalStateException | UnsupportedOperationException ex) {
            // Past the component, the reader's path names the next one: where names this one.
            String at = place(r);
            int path = at.indexOf(" path ");
            throw BrowserException.failure(name + ": " + ex.getMessage() + " (the component ends"
                    + (path < 0 ? at : at.substring(0, path)) + ")");
        }
    }

    /** The class the bridge gives a type code, so that the registry sees the same object kind. */
    private static RegistryComponent create(int typeCode) {
        switch (typeCode) {
            case RegistryComponent.PRODUCT: return new SoftwareProduct(null);
            case RegistryComponent.FEATURE: return new SoftwareFeature(null);
            case RegistryComponent.ELEMENT: return new SoftwareElement(null);
            default: return new RegistryComponent(null);
        }
    }

    private static String displayName(JsonObject o, String where) {
        JsonArray names = array(o, "displayNames", where);
        String name = null;
        for (int i = 0; i < names.size(); i++) {
            String at = where + ".displayNames[" + i + "]";
            JsonObject n = object(names.get(i), at);
            String language = string(n, "language", at, false);
            if (!ComponentJson.LANGUAGE.equals(language)) {
                // Only English names can be recorded: refuse rather than drop one.
                throw new IllegalArgumentException(at + ".language: \"" + language
                        + "\" cannot be recorded (the registry interface records \"en\" only)");
            }
            if (i > 0) {
                throw new IllegalArgumentException(at + ": a second display name");
            }
            // A null name is how earlier versions wrote no display name.
            name = string(n, "name", at, true);
        }
        return name;
    }

    private static List<RegistryInstance> refs(JsonObject o, String field, String where) {
        List<RegistryInstance> result = new ArrayList<>();
        JsonArray a = array(o, field, where);
        for (int i = 0; i < a.size(); i++) {
            result.add(ref(a.get(i), where + "." + field + "[" + i + "]"));
        }
        return result;
    }

    private static RegistryInstance ref(JsonElement e, String where) {
        JsonObject o = object(e, where);
        return new RegistryInstance(string(o, "id", where, false), integer(o, "instance", where),
                string(o, "version", where, true));
    }

    private static JsonObject object(JsonElement e, String where) {
        if (e == null || !e.isJsonObject()) {
            throw new IllegalArgumentException(where + ": expected an object");
        }
        return e.getAsJsonObject();
    }

    private static JsonArray array(JsonObject o, String field, String where) {
        JsonElement e = o.get(field);
        if (e == null || !e.isJsonArray()) {
            throw new IllegalArgumentException(where + "." + field + ": expected an array");
        }
        return e.getAsJsonArray();
    }

    private static String string(JsonObject o, String field, String where, boolean nullable) {
        if (!o.has(field)) {
            throw new IllegalArgumentException(where + "." + field + ": missing");
        }
        JsonElement e = o.get(field);
        if (e.isJsonNull()) {
            if (!nullable) {
                throw new IllegalArgumentException(where + "." + field + ": must not be null");
            }
            return null;
        }
        return primitive(e, where + "." + field);
    }

    private static String primitive(JsonElement e, String where) {
        if (!e.isJsonPrimitive() || !e.getAsJsonPrimitive().isString()) {
            throw new IllegalArgumentException(where + ": expected a string");
        }
        return e.getAsString();
    }

    private static int integer(JsonObject o, String field, String where) {
        JsonElement e = o.get(field);
        if (e == null || !e.isJsonPrimitive() || !e.getAsJsonPrimitive().isNumber()) {
            throw new IllegalArgumentException(where + "." + field + ": expected a whole number");
        }
        try {
            return new java.math.BigDecimal(e.getAsString()).intValueExact();
        } catch (ArithmeticException | NumberFormatException ex) {
            throw new IllegalArgumentException(where + "." + field + ": " + e + " is not a whole number in range");
        }
    }

    private static void checkIdentities(List<Entry> entries, String name) {
        Set<String> seen = new HashSet<>();
        for (Entry e : entries) {
            if (!seen.add(Fields.ref(e.component))) {
                throw BrowserException.failure(name + ": " + e.where + ": " + Fields.ref(e.component)
                        + " appears twice");
            }
        }
    }
}
