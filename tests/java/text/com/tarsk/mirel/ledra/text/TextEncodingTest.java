package com.tarsk.mirel.ledra.text;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareFeature;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.Vector;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The same characters through the bridge and through a C caller of the
 * registry (text_helper), side by side: what Java registers, C reads as
 * modified UTF-8, and what C registers in standard UTF-8, Java reads as the
 * same characters.
 */
class TextEncodingTest {
    @TempDir
    Path root;

    private final LedraAPI api = new LedraAPI();

    /** Java's own modified UTF-8 of s, without the length prefix writeUTF adds. */
    private static String modifiedHex(String s) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        new DataOutputStream(bytes).writeUTF(s);
        byte[] all = bytes.toByteArray();
        return HexFormat.of().formatHex(Arrays.copyOfRange(all, 2, all.length));
    }

    private String helper(String command, String hex) throws Exception {
        Process p = new ProcessBuilder(System.getProperty("ledra.textHelper"), root.toString(), command, hex)
                .redirectErrorStream(true)
                .start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.US_ASCII).trim();
        assertEquals(true, p.waitFor(60, TimeUnit.SECONDS), "text_helper did not finish");
        assertEquals(0, p.exitValue(), "text_helper " + command + ": " + out);
        return out;
    }

    @ParameterizedTest
    @ValueSource(strings = {"smile \uD83D\uDE00 end", "nul \u0000 inside", "na\u00EFve \u2713 \uD834\uDD1E", "plain"})
    void theBridgeAndCCallersSeeTheSameCharacters(String text) throws Exception {
        api.n_setAlternateRoot(root.toString());
        Files.createDirectories(root);

        // Java registers; C reads the bridge's bytes back exactly.
        SoftwareFeature fromJava = new SoftwareFeature("u");
        fromJava.setID(text);
        fromJava.setVersion("1.0");
        fromJava.setDisplayName(text);
        Vector<KeyValuePair> data = new Vector<>();
        data.add(new KeyValuePair("k", text));
        fromJava.setAppData(data);
        assertEquals(0, api.n_register(fromJava));
        String standardHex = HexFormat.of().formatHex(text.getBytes(StandardCharsets.UTF_8));
        String expected = modifiedHex(text);
        if (!text.contains("\u0000")) {
            // A C caller looks it up in standard UTF-8 (it cannot write U+0000 that way).
            assertEquals(expected + " " + expected + " " + expected, helper("show", standardHex));
        }
        assertEquals(expected + " " + expected + " " + expected, helper("show", expected));

        // C registers in standard UTF-8 where it can (modified UTF-8 for
        // U+0000); Java reads the same characters.
        String cText = text + " from C";
        String cHex = text.contains("\u0000")
                ? modifiedHex(cText)
                : HexFormat.of().formatHex(cText.getBytes(StandardCharsets.UTF_8));
        assertEquals("1", helper("put", cHex));
        RegistryComponent read = api.n_get(new RegistryQuery(cText));
        assertNotNull(read, "Java found nothing under the characters C registered");
        assertEquals(cText, read.getID());
        assertEquals(cText, read.getDisplayName());
        assertEquals(cText, read.getAppData().get(0).getValue());

        RegistryComponent mine = api.n_get(new RegistryQuery(text));
        assertNotNull(mine);
        assertEquals(text, mine.getID());
        assertEquals(text, mine.getDisplayName());
        assertEquals(2, api.n_getAll().length);
    }
}
