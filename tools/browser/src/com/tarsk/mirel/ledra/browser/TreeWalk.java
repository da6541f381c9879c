package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The parent/child forest in drawing order, with an explicit stack so that
 * any depth works. Every registered component is drawn exactly once
 * whatever the links (a database written by other means may hold loops or
 * a component listed under two parents): a child already drawn, or one
 * whose chain of parents loops, appears as a marked reference only.
 */
final class TreeWalk {

    /** One line of the drawing. */
    static final class Node {
        final int depth;
        final String ref;
        /** Null for a link to a component that is not registered. */
        final RegistryComponent component;
        /** A link back to a component already drawn above or elsewhere. */
        final boolean loop;

        Node(int depth, String ref, RegistryComponent component, boolean loop) {
            this.depth = depth;
            this.ref = ref;
            this.component = component;
            this.loop = loop;
        }
    }

    private TreeWalk() {
    }

    static List<Node> walk(Lookup lookup) {
        List<Node> nodes = new ArrayList<>();
        Set<String> drawn = new HashSet<>();
        // Tops: components without a registered parent; then, for components
        // only reachable through a parent loop, the first of each loop.
        List<RegistryComponent> tops = new ArrayList<>();
        for (RegistryComponent c : lookup.all) {
            if (lookup.resolve(c.getParent()) == null) {
                tops.add(c);
            }
        }
        for (RegistryComponent top : tops) {
            draw(top, lookup, drawn, nodes);
        }
        for (RegistryComponent c : lookup.all) {
            if (!drawn.contains(Fields.ref(c))) {
                draw(c, lookup, drawn, nodes);
            }
        }
        return nodes;
    }

    private static void draw(RegistryComponent top, Lookup lookup, Set<String> drawn, List<Node> nodes) {
        Deque<Object[]> stack = new ArrayDeque<>();  // {depth, ref, component or null}
        stack.push(new Object[] {0, Fields.ref(top), top});
        while (!stack.isEmpty()) {
            Object[] item = stack.pop();
            int depth = (Integer) item[0];
            String ref = (String) item[1];
            RegistryComponent c = (RegistryComponent) item[2];
            if (c == null) {
                nodes.add(new Node(depth, ref, null, false));
                continue;
            }
            if (!drawn.add(ref)) {
                nodes.add(new Node(depth, ref, c, true));
                continue;
            }
            nodes.add(new Node(depth, ref, c, false));
            List<RegistryInstance> children = Fields.orEmpty(c.getChildren());
            // Pushed in reverse so that they are drawn in their order.
            for (int i = children.size() - 1; i >= 0; i--) {
                RegistryInstance r = children.get(i);
                if (r != null) {
                    stack.push(new Object[] {depth + 1, Fields.ref(r), lookup.resolve(r)});
                }
            }
        }
    }
}
