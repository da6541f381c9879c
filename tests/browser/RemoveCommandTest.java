package com.tarsk.mirel.ledra.browser;

import static com.tarsk.mirel.ledra.browser.Harness.api;
import static com.tarsk.mirel.ledra.browser.Harness.browser;
import static com.tarsk.mirel.ledra.browser.Harness.component;
import static com.tarsk.mirel.ledra.browser.Harness.register;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.gson.JsonObject;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** remove: refusals while others depend on it, --force, --dry-run, --recursive. */
class RemoveCommandTest {

    @TempDir
    Path work;

    private static final List<String> ALL = List.of("base#1", "app#1", "feature#1", "element#1",
            "other#1", "dup#1", "dup#2");

    /** base; app requires base; app > feature > element; other requires feature; dup twice. */
    private Path registry(String name) throws Exception {
        Path root = Files.createDirectory(work.resolve(name));
        LedraAPI api = api(root);
        RegistryComponent base = register(api, component(RegistryComponent.COMPONENT, "base", "1", "Base"));
        RegistryComponent app = register(api, component(RegistryComponent.PRODUCT, "app", "1", "App"));
        RegistryComponent feature = register(api, component(RegistryComponent.FEATURE, "feature", "1", "Feature"));
        RegistryComponent element = register(api, component(RegistryComponent.ELEMENT, "element", "1", "Element"));
        RegistryComponent other = register(api, component(RegistryComponent.COMPONENT, "other", "1", "Other"));
        register(api, component(RegistryComponent.COMPONENT, "dup", "1", "Dup one"));
        register(api, component(RegistryComponent.COMPONENT, "dup", "1", "Dup two"));
        assertEquals(0, api.n_addRequiredComponent(app, base));
        assertEquals(0, api.n_addChildComponent(app, feature));
        assertEquals(0, api.n_addChildComponent(feature, element));
        assertEquals(0, api.n_addRequiredComponent(other, feature));
        return root;
    }

    private static List<String> refs(Path root) {
        Harness.Result r = browser(root, "list", "--format", "%{ref}\\n");
        assertEquals(0, r.exit(), r.toString());
        return r.lines();
    }

    private static List<String> without(String... gone) {
        List<String> left = new ArrayList<>(ALL);
        left.removeAll(List.of(gone));
        return left;
    }

    static Stream<Arguments> removals() {
        return Stream.of(
                // arguments, exit status, what stdout or stderr says, what is left
                Arguments.of(List.of("remove", "element"), 0, List.of("removed element#1 (element, Element)"),
                        without("element#1")),
                Arguments.of(List.of("remove", "other"), 0, List.of("removed other#1 (component, Other)"),
                        without("other#1")),
                Arguments.of(List.of("remove", "base"), 1, List.of("app#1 requires base#1"), ALL),
                Arguments.of(List.of("remove", "feature"), 1,
                        List.of("other#1 requires feature#1", "element#1 is a child of feature#1"), ALL),
                Arguments.of(List.of("remove", "--recursive", "feature"), 1, List.of("other#1 requires feature#1"), ALL),
                Arguments.of(List.of("remove", "--dry-run", "base"), 1, List.of("app#1 requires base#1"), ALL),
                Arguments.of(List.of("remove", "--force", "base"), 0, List.of("removed base#1 (component, Base)"),
                        without("base#1")),
                Arguments.of(List.of("remove", "--dry-run", "--force", "feature"), 0,
                        List.of("would remove feature#1 (feature, Feature)"), ALL),
                // Only what stays behind counts: app's children go with it, other stays.
                Arguments.of(List.of("remove", "-r", "app"), 1, List.of("other#1 requires feature#1"), ALL),
                Arguments.of(List.of("remove", "-r", "--force", "app"), 0, List.of("removed element#1 (element, Element)",
                        "removed feature#1 (feature, Feature)", "removed app#1 (product, App)"),
                        List.of("base#1", "other#1", "dup#1", "dup#2")),
                Arguments.of(List.of("remove", "-r", "other"), 0, List.of("removed other#1 (component, Other)"),
                        without("other#1")),
                Arguments.of(List.of("remove", "-r", "-n", "--force", "app"), 0,
                        List.of("would remove element#1 (element, Element)",
                        "would remove feature#1 (feature, Feature)", "would remove app#1 (product, App)"), ALL),
                Arguments.of(List.of("remove", "dup"), 2, List.of("dup has 2 instances (1, 2)"), ALL),
                Arguments.of(List.of("remove", "dup", "2"), 0, List.of("removed dup#2 (component, Dup two)"),
                        without("dup#2")),
                Arguments.of(List.of("remove", "nothing"), 3, List.of("no component nothing is registered"), ALL));
    }

    @ParameterizedTest(name = "{0} -> exit {1}")
    @MethodSource("removals")
    void removeRefusesWhatOthersNeedUnlessAskedTo(List<String> args, int exit, List<String> says,
            List<String> left) throws Exception {
        Path root = registry("r");
        Harness.Result r = browser(root, args.toArray(new String[0]));
        assertEquals(exit, r.exit(), r.toString());
        if (exit == 0) {
            assertEquals(says, r.lines(), r.toString());
            assertEquals("", r.err(), r.toString());
        } else {
            assertEquals("", r.out(), r.toString());
            for (String s : says) {
                assertTrue(r.err().contains(s), s + "\n" + r);
            }
        }
        assertEquals(left, refs(root));
    }

    static Stream<Arguments> refusals() {
        String force = " (--force removes it anyway)";
        String both = " (--recursive removes the children too, --force removes it anyway)";
        return Stream.of(
                // arguments, the whole of standard error
                Arguments.of(List.of("remove", "base"), "not removing base#1: app#1 requires base#1" + force),
                Arguments.of(List.of("remove", "--dry-run", "base"), "not removing base#1: app#1 requires base#1" + force),
                Arguments.of(List.of("remove", "feature"),
                        "not removing feature#1: other#1 requires feature#1; element#1 is a child of feature#1" + both),
                Arguments.of(List.of("remove", "--recursive", "feature"),
                        "not removing feature#1: other#1 requires feature#1" + force),
                Arguments.of(List.of("remove", "-r", "app"), "not removing app#1: other#1 requires feature#1" + force));
    }

    /** The whole refusal, its hint offering --recursive only where it would take what holds the removal back. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("refusals")
    void aRefusalSaysWhatWouldLetTheRemovalThrough(List<String> args, String says) throws Exception {
        Path root = registry("refused");
        Harness.Result r = browser(root, args.toArray(new String[0]));
        assertEquals(1, r.exit(), r.toString());
        assertEquals("ledra-browser: " + says + "\n", r.err(), r.toString());
        assertEquals(ALL, refs(root));
    }

    /**
     * Ids holding control characters: every refusal is one line, the ids in
     * it escaped as the table shows them, so that none can forge a line.
     */
    @Test
    void refusalsNamingOddIdsStayOneLine() throws Exception {
        Path root = Files.createDirectory(work.resolve("odd"));
        LedraAPI api = api(root);
        RegistryComponent victim = register(api, component(RegistryComponent.COMPONENT, "victim\nx", "1", "V"));
        RegistryComponent forger = register(api, component(RegistryComponent.COMPONENT,
                "f\nledra-browser: removed victim", "1", "F"));
        RegistryComponent kid = register(api, component(RegistryComponent.ELEMENT, "kid\t\\", "1", "K"));
        register(api, component(RegistryComponent.COMPONENT, "two\rnames", "1", "One"));
        register(api, component(RegistryComponent.COMPONENT, "two\rnames", "1", "Two"));
        assertEquals(0, api.n_addRequiredComponent(forger, victim));
        assertEquals(0, api.n_addChildComponent(victim, kid));

        Harness.Result refused = browser(root, "remove", "victim\nx");
        assertEquals(1, refused.exit(), refused.toString());
        assertEquals("ledra-browser: not removing victim\\nx#1: f\\nledra-browser: removed victim#1 requires victim\\nx#1; "
                + "kid\\t\\\\#1 is a child of victim\\nx#1 (--recursive removes the children too, --force removes it anyway)\n",
                refused.err(), refused.toString());

        Harness.Result ambiguous = browser(root, "remove", "two\rnames");
        assertEquals(2, ambiguous.exit(), ambiguous.toString());
        assertEquals(2, ambiguous.err().split("\n", -1).length - 1, "the error and the hint to --help\n" + ambiguous);
        assertTrue(ambiguous.err().startsWith("ledra-browser: two\\rnames has 2 instances (1, 2)"), ambiguous.toString());
        assertFalse(ambiguous.err().contains("\r"), ambiguous.toString());
    }

    @Test
    void forcedRemovalDropsTheLinksAtTheOtherEnds() throws Exception {
        Path root = registry("forced");
        assertEquals(0, browser(root, "remove", "--force", "feature").exit());
        Harness.Result other = browser(root, "requires", "other");
        assertEquals(3, other.exit(), other.toString());
        Harness.Result element = browser(root, "show", "element", "--format", "%{parent}");
        assertEquals("(none)", element.out(), element.toString());
    }

    static Stream<Arguments> removalsInAParentLoop() {
        return Stream.of(
                // arguments, what stdout says, what is left
                Arguments.of(List.of("remove", "--recursive", "a"),
                        List.of("removed c#1 (component, C)", "removed b#1 (component, B)", "removed a#1 (component, A)"),
                        List.of("top#1", "self#1")),
                Arguments.of(List.of("remove", "--recursive", "b"),
                        List.of("removed a#1 (component, A)", "removed c#1 (component, C)", "removed b#1 (component, B)"),
                        List.of("top#1", "self#1")),
                Arguments.of(List.of("remove", "--recursive", "self"), List.of("removed self#1 (component, SELF)"),
                        List.of("top#1", "a#1", "b#1", "c#1")),
                Arguments.of(List.of("remove", "self"), List.of("removed self#1 (component, SELF)"),
                        List.of("top#1", "a#1", "b#1", "c#1")));
    }

    /**
     * Parent links written by another tool that loop (a -> b -> c -> a, and
     * self its own parent): the component named is where the removal starts,
     * reached through no parent, even though one of its own descendants lists
     * it as a child. Its descendants go first, and then it goes too; nothing
     * is refused part way as if another program had moved it meanwhile.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("removalsInAParentLoop")
    void aRemovalInAParentLoopTakesTheWholeLoop(List<String> args, List<String> says, List<String> left)
            throws Exception {
        Path root = Files.createDirectory(work.resolve("loops"));
        Harness.parentLoops(root);
        Harness.Result r = browser(root, args.toArray(new String[0]));
        assertEquals(0, r.exit(), r.toString());
        assertEquals(says, r.lines(), r.toString());
        assertEquals("", r.err(), r.toString());
        assertEquals(left, refs(root));
    }

    @Test
    void dryRunInJsonListsWhatWouldGo() throws Exception {
        Path root = registry("json");
        Harness.Result r = browser(root, "remove", "--json", "--dry-run", "--recursive", "--force", "app");
        assertEquals(0, r.exit(), r.toString());
        JsonObject doc = r.json().getAsJsonObject();
        assertTrue(doc.get("dryRun").getAsBoolean());
        List<String> ids = new ArrayList<>();
        doc.getAsJsonArray("removed").forEach(c -> ids.add(c.getAsJsonObject().get("id").getAsString()));
        assertEquals(List.of("element", "feature", "app"), ids);
        assertEquals(ALL, refs(root));
    }

    /**
     * remove's help says what remove does without INSTANCE (refuses an ID
     * with several), not what the queries do (every instance).
     */
    @Test
    void helpSaysInstanceIsNeededWhenThereAreSeveral() {
        Harness.Result help = browser(null, "remove", "--help");
        assertEquals(0, help.exit(), help.toString());
        assertTrue(help.out().matches("(?s).*\n\\s+\\[?INSTANCE\\]?\\s+the instance; needed when ID has several\n.*"),
                help.toString());
        assertFalse(help.out().contains("every instance"), help.toString());
    }

    static Stream<Arguments> changesMadeMeanwhile() {
        String since = " (recorded since the registry was read; --force removes it anyway)";
        return Stream.of(
                Arguments.of("child other 1", List.of("other", "1"),
                        "not removing other#1: meanwhile.child#1 is a child of other#1" + since, "other#1"),
                Arguments.of("requires other 1", List.of("other", "1"),
                        "not removing other#1: meanwhile.dep#1 requires other#1" + since, "other#1"),
                Arguments.of("adopt leaf 1", List.of("mid", "1", "--recursive"),
                        "not removing leaf#1: it is now a child of meanwhile.parent#1, not of mid#1" + since,
                        "leaf#1"));
    }

    /**
     * Another program links the component after remove has read the
     * registry (a child, a dependent, or a descendant moved out of the tree
     * removed): remove refuses as it would have, rather than drop that link.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("changesMadeMeanwhile")
    void aLinkRecordedSinceTheRegistryWasReadStopsTheRemoval(String meanwhile, List<String> args, String says,
            String kept) throws Exception {
        Path root = registry("meanwhile-" + meanwhile.replace(' ', '-'));
        LedraAPI api = api(root);
        RegistryComponent top = register(api, component(RegistryComponent.PRODUCT, "top", "1", "Top"));
        RegistryComponent mid = register(api, component(RegistryComponent.FEATURE, "mid", "1", "Mid"));
        RegistryComponent leaf = register(api, component(RegistryComponent.ELEMENT, "leaf", "1", "Leaf"));
        assertEquals(0, api.n_addChildComponent(top, mid));
        assertEquals(0, api.n_addChildComponent(mid, leaf));
        List<String> command = new ArrayList<>(List.of("remove"));
        command.addAll(args);
        Harness.Result r = Harness.child(Harness.preloading("ledra.test.meanwhile", "LEDRA_TEST_MEANWHILE=" + meanwhile),
                root, command.toArray(new String[0]));
        assertEquals(1, r.exit(), r.toString());
        assertEquals("ledra-browser: " + says + "\n", r.err(), r.toString());
        List<String> left = refs(root);
        assertTrue(left.contains(kept), r.toString());
        assertTrue(left.stream().anyMatch(ref -> ref.startsWith("meanwhile.")), r.toString());
    }

    /**
     * A signal part way through a removal stops it between two
     * unregistrations, and what was removed is listed, as after a failure.
     */
    @Test
    void aRemovalStoppedByASignalListsWhatItRemoved() throws Exception {
        Path root = Files.createDirectory(work.resolve("signal"));
        LedraAPI api = api(root);
        register(api, component(RegistryComponent.PRODUCT, "wide", "1", "Wide"));
        int parts = 5000;
        for (int i = 0; i < parts; i++) {
            RegistryComponent part = component(RegistryComponent.ELEMENT, "wide.part" + i, "1", "P");
            part.setParent(new RegistryInstance("wide", 1, "1"));
            register(api, part);
        }
        Harness.Result r = Harness.terminatedOnce(() -> api.n_getAll().length < parts + 1, root,
                "remove", "--recursive", "wide");

        assertEquals(143, r.exit(), "the removal ended before the signal came: " + r);
        assertEquals("ledra-browser: stopped by a signal while removing\n", r.err(), r.toString());
        int left = api.n_getAll().length;
        assertTrue(left > 0, r.toString());
        assertEquals(parts + 1 - left, r.lines().size(), "what was removed is listed:\n" + r);
        assertTrue(r.lines().stream().allMatch(l -> l.startsWith("removed wide.part")), r.toString());
    }
}
