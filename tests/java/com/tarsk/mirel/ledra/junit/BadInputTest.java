package com.tarsk.mirel.ledra.junit;

import static com.tarsk.mirel.ledra.junit.Fixtures.feature;
import static com.tarsk.mirel.ledra.junit.Fixtures.product;
import static com.tarsk.mirel.ledra.junit.Fixtures.registered;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.described;
import static com.tarsk.mirel.ledra.testsupport.Components.vec;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrowsExactly;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareProduct;
import com.tarsk.mirel.ledra.junit.Fixtures.Snapshot;
import com.tarsk.mirel.ledra.testsupport.Components;
import java.util.List;
import java.util.Vector;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Components whose Vectors hold objects of the wrong class. Such a call must
 * fail with a clear exception before it reaches the registry: nothing
 * registered changes, no managed argument is written back, and the thread
 * can go on calling.
 */
class BadInputTest extends RegistryTestBase {

    interface Call {
        void invoke(LedraAPI api, RegistryComponent bad, RegistryComponent good);
    }

    /** Every method that captures a component, with the bad one in each position. */
    static Stream<Arguments> callsTakingAComponent() {
        return Stream.of(
                Arguments.of("n_register", (Call) (api, bad, good) -> api.n_register(bad)),
                Arguments.of("n_unregister", (Call) (api, bad, good) -> api.n_unregister(bad)),
                Arguments.of("n_componentsEqual first", (Call) (api, bad, good) -> api.n_componentsEqual(bad, good)),
                Arguments.of("n_componentsEqual second", (Call) (api, bad, good) -> api.n_componentsEqual(good, bad)),
                Arguments.of("n_setParent first", (Call) (api, bad, good) -> api.n_setParent(bad, good)),
                Arguments.of("n_setParent second", (Call) (api, bad, good) -> api.n_setParent(good, bad)),
                Arguments.of("n_addChildComponent first", (Call) (api, bad, good) -> api.n_addChildComponent(bad, good)),
                Arguments.of("n_addChildComponent second", (Call) (api, bad, good) -> api.n_addChildComponent(good, bad)),
                Arguments.of("n_removeChildComponent first", (Call) (api, bad, good) -> api.n_removeChildComponent(bad, good)),
                Arguments.of("n_addDependentComponent second", (Call) (api, bad, good) -> api.n_addDependentComponent(good, bad)),
                Arguments.of("n_removeDependentComponent first", (Call) (api, bad, good) -> api.n_removeDependentComponent(bad, good)),
                Arguments.of("n_addRequiredComponent first", (Call) (api, bad, good) -> api.n_addRequiredComponent(bad, good)),
                Arguments.of("n_removeRequiredComponent second", (Call) (api, bad, good) -> api.n_removeRequiredComponent(good, bad)),
                Arguments.of("n_addCompatibleVersion", (Call) (api, bad, good) -> api.n_addCompatibleVersion(bad, "9.9")),
                Arguments.of("n_removeCompatibleVersion", (Call) (api, bad, good) -> api.n_removeCompatibleVersion(bad, "1.0")),
                Arguments.of("n_setData", (Call) (api, bad, good) -> api.n_setData(bad, "k", "changed")),
                Arguments.of("n_getData", (Call) (api, bad, good) -> api.n_getData(bad, "k")),
                Arguments.of("n_getParent", (Call) (api, bad, good) -> api.n_getParent(bad)),
                Arguments.of("n_getChildComponents", (Call) (api, bad, good) -> api.n_getChildComponents(bad)),
                Arguments.of("n_getDependentComponents", (Call) (api, bad, good) -> api.n_getDependentComponents(bad)),
                Arguments.of("n_getRequiredComponents", (Call) (api, bad, good) -> api.n_getRequiredComponents(bad)),
                Arguments.of("n_getCompatibleVersions", (Call) (api, bad, good) -> api.n_getCompatibleVersions(bad)),
                Arguments.of("n_getDataPairs", (Call) (api, bad, good) -> api.n_getDataPairs(bad)));
    }

    /**
     * The registered component {@code target} and its managed twin: the same
     * identity, another vendor (so a registration that slipped through would
     * show), and the bad Vector.
     */
    private RegistryComponent twinOf(RegistryComponent target, Consumer<RegistryComponent> spoil) {
        RegistryComponent twin = described(new SoftwareProduct(target.getUniqueName()), target.getID());
        twin.setInstanceNumber(target.getInstanceNumber());
        twin.setVendor("must not be stored");
        spoil.accept(twin);
        return twin;
    }

    private SoftwareProduct target;
    private SoftwareProduct good;

    /** A small registry in which the calls above would change something if they went through. */
    private void populate() {
        target = product("org.example.target");
        target.addBackwardCompatableVersion(vec("1.0"));
        registered(api, target);
        good = registered(api, product("org.example.good"));
        assertEquals(OK, api.n_setData(target, "k", "v"));
        assertEquals(OK, api.n_addChildComponent(target, good));
        assertEquals(OK, api.n_addDependentComponent(target, good));
        assertEquals(OK, api.n_addRequiredComponent(target, good));
        registered(api, feature("org.example.bystander"));
    }

    @SuppressWarnings({"unchecked", "rawtypes"})
    private static void nonStringVersionAtIndexTwo(RegistryComponent c) {
        Vector raw = new Vector();
        raw.add("1.0");
        raw.add("1.1");
        raw.add(Integer.valueOf(12));
        c.addBackwardCompatableVersion(raw);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("callsTakingAComponent")
    void aNonStringVersionFailsWithClassCastExceptionNamingTheField(String name, Call call) {
        populate();
        RegistryComponent bad = twinOf(target, BadInputTest::nonStringVersionAtIndexTwo);

        ClassCastException e = expectFailure(ClassCastException.class, call, bad);

        assertNotNull(e.getMessage(), "the exception names nothing");
        assertTrue(e.getMessage().contains("backwardCompatable"), "the field is not named: " + e.getMessage());
        assertTrue(e.getMessage().matches("(?s).*\\b2\\b.*"), "the index is not named: " + e.getMessage());
    }

    @SuppressWarnings({"unchecked", "rawtypes"})
    private static void stringAmongChildren(RegistryComponent c) {
        Vector raw = new Vector();
        raw.add(new RegistryInstance("org.example.good", 1, "1.0"));
        raw.add("org.example.good");
        c.setChildren(raw);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("callsTakingAComponent")
    void aStringAmongTheChildrenFailsWithNoSuchFieldException(String name, Call call) {
        populate();
        RegistryComponent bad = twinOf(target, BadInputTest::stringAmongChildren);

        NoSuchFieldException e = expectFailure(NoSuchFieldException.class, call, bad);

        assertEquals("", e.getMessage());
    }

    @SuppressWarnings({"unchecked", "rawtypes"})
    static Stream<Arguments> wrongElementClasses() {
        return Stream.of(
                Arguments.of("a String among the required", (Consumer<RegistryComponent>) c -> {
                    Vector raw = new Vector();
                    raw.add("org.example.good");
                    c.setRequiredComponents(raw);
                }),
                Arguments.of("a String among the dependent", (Consumer<RegistryComponent>) c -> {
                    Vector raw = new Vector();
                    raw.add("org.example.good");
                    c.setDependentComponents(raw);
                }),
                Arguments.of("a data pair among the children", (Consumer<RegistryComponent>) c -> {
                    Vector raw = new Vector();
                    raw.add(new KeyValuePair("id", "org.example.good"));
                    c.setChildren(raw);
                }),
                Arguments.of("a String in the data", (Consumer<RegistryComponent>) c -> {
                    Vector raw = new Vector();
                    raw.add(new KeyValuePair("a", "1"));
                    raw.add("b=2");
                    c.setAppData(raw);
                }),
                Arguments.of("an instance reference in the data", (Consumer<RegistryComponent>) c -> {
                    Vector raw = new Vector();
                    raw.add(new RegistryInstance("org.example.good", 1, "1.0"));
                    c.setAppData(raw);
                }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("wrongElementClasses")
    void anyElementOfTheWrongClassFailsWithNoSuchFieldException(String name, Consumer<RegistryComponent> spoil) {
        populate();
        RegistryComponent bad = twinOf(target, spoil);

        NoSuchFieldException e = expectFailure(NoSuchFieldException.class,
                (a, b, g) -> a.n_register(b), bad);

        assertEquals("", e.getMessage());
    }

    /** Runs the call, expecting exactly this exception and no trace of the call anywhere. */
    private <T extends Throwable> T expectFailure(Class<T> expected, Call call, RegistryComponent bad) {
        String before = Fixtures.dump(api);
        Snapshot badState = new Snapshot(bad);
        Snapshot goodState = new Snapshot(good);

        T thrown = assertThrowsExactly(expected, () -> call.invoke(api, bad, good));

        badState.assertUnchanged();
        goodState.assertUnchanged();
        assertEquals(before, Fixtures.dump(api), "the failed call changed the registry");
        // The next call on this thread runs normally, so nothing was left pending.
        assertEquals("v", api.n_getData(target, "k"));
        assertEquals(List.of(Fixtures.ref(target)),
                List.of(Fixtures.ref(api.n_get(new RegistryQuery("org.example.target")))));
        return thrown;
    }
}
