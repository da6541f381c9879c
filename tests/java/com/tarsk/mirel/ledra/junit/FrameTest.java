package com.tarsk.mirel.ledra.junit;

import static com.tarsk.mirel.ledra.junit.Fixtures.assertSameDescription;
import static com.tarsk.mirel.ledra.junit.Fixtures.feature;
import static com.tarsk.mirel.ledra.junit.Fixtures.product;
import static com.tarsk.mirel.ledra.junit.Fixtures.registered;
import static com.tarsk.mirel.ledra.junit.Fixtures.witness;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.fail;

import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.junit.Fixtures.Snapshot;
import com.tarsk.mirel.ledra.testsupport.Components;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.Vector;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** How the native methods bind, what null arguments do, and the registry root. */
class FrameTest extends RegistryTestBase {

    interface Call {
        Object invoke(LedraAPI api, RegistryComponent a, RegistryComponent b);
    }

    /** One call of every native method, on registered components. */
    private static Map<String, Call> everyNativeMethod(String root) {
        Map<String, Call> calls = new LinkedHashMap<>();
        calls.put("n_setAlternateRoot", (api, a, b) -> { api.n_setAlternateRoot(root); return null; });
        calls.put("n_register", (api, a, b) -> api.n_register(a));
        calls.put("n_unregister", (api, a, b) -> api.n_unregister(b));
        calls.put("n_componentsEqual", (api, a, b) -> api.n_componentsEqual(a, b));
        calls.put("n_setParent", (api, a, b) -> { api.n_setParent(b, a); return null; });
        calls.put("n_addChildComponent", LedraAPI::n_addChildComponent);
        calls.put("n_removeChildComponent", LedraAPI::n_removeChildComponent);
        calls.put("n_addDependentComponent", LedraAPI::n_addDependentComponent);
        calls.put("n_removeDependentComponent", LedraAPI::n_removeDependentComponent);
        calls.put("n_addRequiredComponent", LedraAPI::n_addRequiredComponent);
        calls.put("n_removeRequiredComponent", LedraAPI::n_removeRequiredComponent);
        calls.put("n_addCompatibleVersion", (api, a, b) -> api.n_addCompatibleVersion(a, "0.9"));
        calls.put("n_removeCompatibleVersion", (api, a, b) -> api.n_removeCompatibleVersion(a, "0.9"));
        calls.put("n_setData", (api, a, b) -> api.n_setData(a, "key", "value"));
        calls.put("n_getData", (api, a, b) -> api.n_getData(a, "key"));
        calls.put("n_createComponent", (api, a, b) -> api.n_createComponent("org.example.new"));
        calls.put("n_get", (api, a, b) -> api.n_get(new RegistryQuery(a.getID())));
        calls.put("n_getAll", (api, a, b) -> api.n_getAll());
        calls.put("n_getChildComponents", (api, a, b) -> api.n_getChildComponents(a));
        calls.put("n_getDependentComponents", (api, a, b) -> api.n_getDependentComponents(a));
        calls.put("n_getRequiredComponents", (api, a, b) -> api.n_getRequiredComponents(a));
        calls.put("n_getParent", (api, a, b) -> api.n_getParent(a));
        calls.put("n_getCompatibleVersions", (api, a, b) -> api.n_getCompatibleVersions(a));
        calls.put("n_getDataPairs", (api, a, b) -> api.n_getDataPairs(a));
        return calls;
    }

    @Test
    void theBindingTableNamesEveryNativeMethod() {
        Set<String> declared = Arrays.stream(LedraAPI.class.getDeclaredMethods())
                .filter(m -> Modifier.isNative(m.getModifiers()))
                .map(Method::getName)
                .collect(Collectors.toCollection(TreeSet::new));
        assertEquals(24, declared.size(), "native methods declared by LedraAPI: " + declared);
        assertEquals(declared, new TreeSet<>(everyNativeMethod(root.toString()).keySet()));
    }

    @TestFactory
    Stream<DynamicTest> everyNativeMethodBinds() {
        return everyNativeMethod(root.toString()).entrySet().stream()
                .map(e -> DynamicTest.dynamicTest(e.getKey(), () -> {
                    RegistryComponent a = registered(api, product("org.example.a"));
                    RegistryComponent b = registered(api, feature("org.example.b"));
                    try {
                        e.getValue().invoke(api, a, b);
                    } catch (UnsatisfiedLinkError err) {
                        fail(e.getKey() + " is not bound: " + err);
                    }
                }));
    }

    interface NullCall {
        Object invoke(LedraAPI api, RegistryComponent c);
    }

    /** Each status method given a null component in each component position. */
    static Stream<Arguments> statusMethodsWithANullComponent() {
        return Stream.of(
                Arguments.of("n_register(null)", (NullCall) (api, c) -> api.n_register(null)),
                Arguments.of("n_unregister(null)", (NullCall) (api, c) -> api.n_unregister(null)),
                Arguments.of("n_componentsEqual(null, c)", (NullCall) (api, c) -> api.n_componentsEqual(null, c)),
                Arguments.of("n_componentsEqual(c, null)", (NullCall) (api, c) -> api.n_componentsEqual(c, null)),
                Arguments.of("n_componentsEqual(null, null)", (NullCall) (api, c) -> api.n_componentsEqual(null, null)),
                Arguments.of("n_addChildComponent(null, c)", (NullCall) (api, c) -> api.n_addChildComponent(null, c)),
                Arguments.of("n_addChildComponent(c, null)", (NullCall) (api, c) -> api.n_addChildComponent(c, null)),
                Arguments.of("n_removeChildComponent(null, c)", (NullCall) (api, c) -> api.n_removeChildComponent(null, c)),
                Arguments.of("n_removeChildComponent(c, null)", (NullCall) (api, c) -> api.n_removeChildComponent(c, null)),
                Arguments.of("n_addDependentComponent(null, c)", (NullCall) (api, c) -> api.n_addDependentComponent(null, c)),
                Arguments.of("n_addDependentComponent(c, null)", (NullCall) (api, c) -> api.n_addDependentComponent(c, null)),
                Arguments.of("n_removeDependentComponent(null, c)", (NullCall) (api, c) -> api.n_removeDependentComponent(null, c)),
                Arguments.of("n_removeDependentComponent(c, null)", (NullCall) (api, c) -> api.n_removeDependentComponent(c, null)),
                Arguments.of("n_addRequiredComponent(null, c)", (NullCall) (api, c) -> api.n_addRequiredComponent(null, c)),
                Arguments.of("n_addRequiredComponent(c, null)", (NullCall) (api, c) -> api.n_addRequiredComponent(c, null)),
                Arguments.of("n_removeRequiredComponent(null, c)", (NullCall) (api, c) -> api.n_removeRequiredComponent(null, c)),
                Arguments.of("n_removeRequiredComponent(c, null)", (NullCall) (api, c) -> api.n_removeRequiredComponent(c, null)),
                Arguments.of("n_addCompatibleVersion(null, v)", (NullCall) (api, c) -> api.n_addCompatibleVersion(null, "2.0")),
                Arguments.of("n_removeCompatibleVersion(null, v)", (NullCall) (api, c) -> api.n_removeCompatibleVersion(null, "w1")),
                Arguments.of("n_setData(null, k, v)", (NullCall) (api, c) -> api.n_setData(null, "k", "v")));
    }

    static Stream<Arguments> objectMethodsWithANullArgument() {
        return Stream.of(
                Arguments.of("n_getData(null, k)", (NullCall) (api, c) -> api.n_getData(null, "k")),
                Arguments.of("n_get(null)", (NullCall) (api, c) -> api.n_get(null)),
                Arguments.of("n_getParent(null)", (NullCall) (api, c) -> api.n_getParent(null)),
                Arguments.of("n_getChildComponents(null)", (NullCall) (api, c) -> api.n_getChildComponents(null)),
                Arguments.of("n_getDependentComponents(null)", (NullCall) (api, c) -> api.n_getDependentComponents(null)),
                Arguments.of("n_getRequiredComponents(null)", (NullCall) (api, c) -> api.n_getRequiredComponents(null)),
                Arguments.of("n_getCompatibleVersions(null)", (NullCall) (api, c) -> api.n_getCompatibleVersions(null)),
                Arguments.of("n_getDataPairs(null)", (NullCall) (api, c) -> api.n_getDataPairs(null)),
                // A void method: null stands for "returned normally".
                Arguments.of("n_setParent(null, c)", (NullCall) (api, c) -> { api.n_setParent(null, c); return null; }),
                Arguments.of("n_setParent(c, null)", (NullCall) (api, c) -> { api.n_setParent(c, null); return null; }));
    }

    /** Every method given a null component: status 0 from a status method, null from the others. */
    static Stream<Arguments> methodsWithANullArgument() {
        return Stream.concat(
                statusMethodsWithANullComponent().map(a -> Arguments.of(a.get()[0], a.get()[1], 0)),
                objectMethodsWithANullArgument().map(a -> Arguments.of(a.get()[0], a.get()[1], null)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("methodsWithANullArgument")
    void aNullArgumentCallsNothingAndChangesNothing(String name, NullCall call, Integer expected) {
        RegistryComponent c = prepared();
        String before = Fixtures.dump(api);
        Vector<String> w = witness();
        c.addBackwardCompatableVersion(w);
        Snapshot snapshot = new Snapshot(c);

        assertEquals(expected, call.invoke(api, c));

        snapshot.assertUnchanged();
        assertEquals(before, Fixtures.dump(api), "the registry changed");
    }

    /** A registered component with a child, a data pair and versions, so a stray change shows. */
    private RegistryComponent prepared() {
        RegistryComponent c = product("org.example.held");
        c.addBackwardCompatableVersion(Components.vec("w1", "w2"));
        registered(api, c);
        RegistryComponent child = registered(api, feature("org.example.child"));
        assertEquals(OK, api.n_addChildComponent(c, child));
        assertEquals(OK, api.n_setData(c, "k", "v"));
        return c;
    }

    static Stream<String> rootsWithoutADirectory() {
        return Stream.of("", null);
    }

    @ParameterizedTest(name = "root {0}")
    @MethodSource("rootsWithoutADirectory")
    void anEmptyOrNullRootIsAcceptedAndARealRootWorksAfterIt(String odd) throws Exception {
        api.n_setAlternateRoot(odd);
        // Straight back to a private root: nothing may be written under "/".
        java.nio.file.Path next = freshRoot();
        api.n_setAlternateRoot(next.toString());

        RegistryComponent[] all = api.n_getAll();
        assertNotNull(all);
        assertEquals(0, all.length, "a fresh root must start empty");
        RegistryComponent c = registered(api, product("org.example.after"));
        assertEquals(1, c.getInstanceNumber());
        assertSameDescription(c, api.n_get(new RegistryQuery("org.example.after")));
    }

    @Test
    void eachRootIsARegistryOfItsOwn() throws Exception {
        RegistryComponent first = registered(api, product("org.example.first"));
        java.nio.file.Path other = freshRoot();
        api.n_setAlternateRoot(other.toString());
        assertEquals(0, api.n_getAll().length, "a component leaked into another root");
        registered(api, feature("org.example.second"));

        api.n_setAlternateRoot(root.toString());
        RegistryComponent[] back = api.n_getAll();
        assertEquals(1, back.length);
        assertSameDescription(first, back[0]);
        assertNull(api.n_get(new RegistryQuery("org.example.second")));
    }
}
