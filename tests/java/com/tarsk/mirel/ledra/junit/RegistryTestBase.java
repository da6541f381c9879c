package com.tarsk.mirel.ledra.junit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.io.TempDir;

/**
 * Gives every test a registry of its own: a fresh root directory, set before
 * the test touches the registry, so no test ever works on the machine's real
 * registry or on what an earlier test left behind.
 */
abstract class RegistryTestBase {
    @TempDir
    static Path roots;

    protected final LedraAPI api = new LedraAPI();
    protected Path root;

    @BeforeEach
    void useFreshRegistry() throws IOException {
        root = freshRoot();
        api.n_setAlternateRoot(root.toString());
        RegistryComponent[] all = api.n_getAll();
        assertNotNull(all, "a fresh registry gave no component array");
        assertEquals(0, all.length, "a fresh registry is not empty");
    }

    protected static Path freshRoot() throws IOException {
        return Files.createTempDirectory(roots, "root");
    }
}
