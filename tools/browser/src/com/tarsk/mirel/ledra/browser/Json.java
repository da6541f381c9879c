package com.tarsk.mirel.ledra.browser;

import com.google.gson.Gson;
import com.google.gson.GsonBuilder;
import com.google.gson.stream.JsonWriter;

import java.io.IOException;
import java.io.Writer;

/** The one JSON configuration of the browser: nulls kept, text as it is. */
final class Json {

    static final Gson GSON = new GsonBuilder().serializeNulls().disableHtmlEscaping()
            .setPrettyPrinting().create();

    /** The indentation of one level, as setPrettyPrinting() writes it. */
    static final String INDENT = "  ";

    private Json() {
    }

    static JsonWriter writer(Writer out) throws IOException {
        JsonWriter w = GSON.newJsonWriter(new JsonEscapingWriter(out));
        return w;
    }
}
