package com.tarsk.mirel.ledra.junit;

import static com.tarsk.mirel.ledra.junit.Fixtures.assertNotWrittenBack;
import static com.tarsk.mirel.ledra.junit.Fixtures.assertSameDescription;
import static com.tarsk.mirel.ledra.junit.Fixtures.assertWrittenBack;
import static com.tarsk.mirel.ledra.junit.Fixtures.pairs;
import static com.tarsk.mirel.ledra.junit.Fixtures.product;
import static com.tarsk.mirel.ledra.junit.Fixtures.registered;
import static com.tarsk.mirel.ledra.junit.Fixtures.witness;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_EXISTS;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_INVALID;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_NOT_FOUND;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.vec;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareProduct;
import com.tarsk.mirel.ledra.testsupport.Components;
import java.util.List;
import java.util.Vector;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Backward-compatible versions and application data. */
class VersionsAndDataTest extends RegistryTestBase {

    @Test
    void addingVersionsLeavesTheComponentAsPassed() {
        SoftwareProduct c = registered(api, product("org.example.v"));
        Vector<String> versions = api.n_getCompatibleVersions(c);
        assertNotNull(versions, "no versions must give an empty Vector");
        assertTrue(versions.isEmpty());
        Vector<String> w = witness();
        c.addBackwardCompatableVersion(w);
        Fixtures.Snapshot snapshot = new Fixtures.Snapshot(c);

        assertEquals(OK, api.n_addCompatibleVersion(c, "0.8"));
        assertEquals(OK, api.n_addCompatibleVersion(c, "0.9"));

        snapshot.assertUnchanged();
        assertNotWrittenBack(c, w);
        assertEquals(List.of("0.8", "0.9"), api.n_getCompatibleVersions(c));
    }

    @Test
    void removingAVersionWritesTheComponentBack() {
        SoftwareProduct c = product("org.example.v");
        c.addBackwardCompatableVersion(vec("0.7", "0.8", "0.9"));
        registered(api, c);
        Vector<String> before = c.getBackwardCompatableVersions();

        assertEquals(OK, api.n_removeCompatibleVersion(c, "0.8"));

        assertEquals(List.of("0.7", "0.9"), c.getBackwardCompatableVersions(), "the removal was not written back");
        assertTrue(before != c.getBackwardCompatableVersions(), "written back into a fresh Vector");
        assertEquals(List.of("0.7", "0.9"), api.n_getCompatibleVersions(c));
        assertEquals(List.of("0.7", "0.9"),
                api.n_get(new RegistryQuery("org.example.v")).getBackwardCompatableVersions());
        assertSameDescription(withInstance(product("org.example.v")), c);
    }

    interface FailingCall {
        int call(LedraAPI api, RegistryComponent c);
    }

    /** Version and data calls that fail, and whether each writes the component back. */
    static Stream<Arguments> failingCalls() {
        return Stream.of(
                Arguments.of("add a version present", (FailingCall) (api, c) -> api.n_addCompatibleVersion(c, "w1"),
                        true, ERR_EXISTS, false),
                Arguments.of("add to an unknown component",
                        (FailingCall) (api, c) -> api.n_addCompatibleVersion(c, "3.0"), false, ERR_NOT_FOUND, false),
                Arguments.of("add a null version", (FailingCall) (api, c) -> api.n_addCompatibleVersion(c, null),
                        true, ERR_INVALID, false),
                Arguments.of("remove a version absent",
                        (FailingCall) (api, c) -> api.n_removeCompatibleVersion(c, "3.0"), true, ERR_NOT_FOUND, true),
                Arguments.of("remove from an unknown component",
                        (FailingCall) (api, c) -> api.n_removeCompatibleVersion(c, "w1"), false, ERR_NOT_FOUND, true),
                Arguments.of("remove a null version",
                        (FailingCall) (api, c) -> api.n_removeCompatibleVersion(c, null), true, ERR_INVALID, true),
                Arguments.of("set data on an unknown component", (FailingCall) (api, c) -> api.n_setData(c, "k", "v"),
                        false, ERR_NOT_FOUND, true),
                Arguments.of("set data with a null key", (FailingCall) (api, c) -> api.n_setData(c, null, "v"),
                        true, ERR_INVALID, true),
                Arguments.of("remove an absent data key", (FailingCall) (api, c) -> api.n_setData(c, "absent", null),
                        true, ERR_NOT_FOUND, true));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failingCalls")
    void failingCallsPassTheStatusBackAndChangeNothing(String name, FailingCall call, boolean register,
            int status, boolean writesBack) {
        SoftwareProduct c = product("org.example.v");
        c.addBackwardCompatableVersion(vec("w1", "w2"));
        if (register) {
            registered(api, c);
        }
        String before = Fixtures.dump(api);
        Vector<String> w = witness();
        c.addBackwardCompatableVersion(w);

        assertEquals(status, call.call(api, c));

        if (writesBack) {
            assertWrittenBack(c, w);
            assertEquals(List.of("w1", "w2"), c.getBackwardCompatableVersions());
        } else {
            assertNotWrittenBack(c, w);
        }
        assertEquals(before, Fixtures.dump(api), "a failed call changed the registry");
    }

    @Test
    void dataIsSetReadOverwrittenAndRemoved() {
        SoftwareProduct c = registered(api, product("org.example.d"));

        assertEquals(OK, api.n_setData(c, "edition", "home"));
        assertEquals(OK, api.n_setData(c, "seats", "5"));
        assertEquals(List.of(new KeyValuePair("edition", "home"), new KeyValuePair("seats", "5")),
                c.getAppData(), "set data was not written back");
        assertEquals("home", api.n_getData(c, "edition"));
        assertEquals(List.of(new KeyValuePair("edition", "home"), new KeyValuePair("seats", "5")),
                pairs(api.n_getDataPairs(c)));

        assertEquals(OK, api.n_setData(c, "edition", "pro"));
        assertEquals("pro", api.n_getData(c, "edition"));

        assertEquals(OK, api.n_setData(c, "edition", null));
        assertNull(api.n_getData(c, "edition"), "a null value removes the key");
        assertEquals(List.of(new KeyValuePair("seats", "5")), pairs(api.n_getDataPairs(c)));
        assertEquals(List.of(new KeyValuePair("seats", "5")), c.getAppData());

        assertEquals(OK, api.n_setData(c, "empty", ""));
        assertEquals("", api.n_getData(c, "empty"), "an empty value is a value");
        assertSameDescription(withInstance(product("org.example.d")), c);
    }

    @Test
    void aKeyWithoutValueGivesNull() {
        SoftwareProduct c = registered(api, product("org.example.d"));
        assertEquals(OK, api.n_setData(c, "present", "yes"));

        assertNull(api.n_getData(c, "absent"));
        assertNull(api.n_getData(c, "Present"), "keys are compared exactly");
        assertNull(api.n_getData(c, null));
        assertNull(api.n_getData(product("org.example.unknown"), "present"));
        assertEquals("yes", api.n_getData(c, "present"), "the thread is left without a pending exception");
    }

    @Test
    void dataPairsAreEmptyWithoutDataAndNullForAnUnknownComponent() {
        SoftwareProduct c = registered(api, product("org.example.d"));
        Vector<KeyValuePair> none = api.n_getDataPairs(c);
        assertNotNull(none, "a registered component without data gives an empty Vector");
        assertTrue(none.isEmpty(), "pairs of a component without data: " + none);
        assertNull(api.n_getDataPairs(product("org.example.unknown")), "the registry gives no pairs");

        assertEquals(OK, api.n_setData(c, "k", "v"));
        Vector<KeyValuePair> one = api.n_getDataPairs(c);
        assertEquals(List.of(new KeyValuePair("k", "v")), pairs(one));
        assertEquals(KeyValuePair.class, one.get(0).getClass());
    }

    @Test
    void versionsOfAnUnknownComponentAreNull() {
        assertNull(api.n_getCompatibleVersions(product("org.example.unknown")));
    }

    @Test
    void dataRegisteredWithTheComponentIsStored() {
        SoftwareProduct c = product("org.example.d");
        c.setAppData(vec(new KeyValuePair("a", "1"), null, new KeyValuePair("b", "2")));
        registered(api, c);

        assertEquals(List.of(new KeyValuePair("a", "1"), new KeyValuePair("b", "2")), c.getAppData());
        assertEquals("1", api.n_getData(c, "a"));
        assertEquals("2", api.n_getData(c, "b"));
        assertEquals(List.of(new KeyValuePair("a", "1"), new KeyValuePair("b", "2")), pairs(api.n_getDataPairs(c)));
    }

    private static RegistryComponent withInstance(RegistryComponent c) {
        c.setInstanceNumber(1);
        return c;
    }
}
