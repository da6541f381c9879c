package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;

import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "owner", mixinStandardHelpOptions = true,
        description = "Lists the components registered at LOCATION; for a path inside a registered "
                + "absolute location, the components whose location is the nearest directory above it "
                + "(an empty or relative registered location matches only as it is written). "
                + "Exit status 3 when no component owns it.")
final class OwnerCommand implements Callable<Integer> {

    @Mixin
    CommonOptions options;

    @Parameters(index = "0", paramLabel = "LOCATION", description = "a location, as registered or as a path")
    String location;

    @Spec
    CommandSpec self;

    @Override
    public Integer call() {
        if (location.isEmpty()) {
            throw BrowserException.usage("LOCATION must not be empty");
        }
        Formatter formatter = options.formatter(self.commandLine().getOut());
        List<RegistryComponent> all = options.open().all();
        Path wanted = path(location);
        List<RegistryComponent> owners = new ArrayList<>();
        int best = -1;  // name count of the nearest owning location so far
        for (RegistryComponent c : all) {
            String at = c.getLocation();
            if (at == null) {
                continue;
            }
            int depth;
            if (at.equals(location)) {
                depth = Integer.MAX_VALUE;
            } else {
                // Only an absolute location names a directory; an empty or relative one
                // would mean wherever the browser happens to run.
                Path p = registeredPath(at);
                if (p == null || wanted == null || !wanted.startsWith(p)) {
                    continue;
                }
                depth = p.equals(wanted) ? Integer.MAX_VALUE : p.getNameCount();
            }
            if (depth > best) {
                owners.clear();
                best = depth;
            }
            if (depth == best) {
                owners.add(c);
            }
        }
        if (owners.isEmpty()) {
            throw BrowserException.noMatch("no registered component owns " + location);
        }
        formatter.list(owners);
        return LedraBrowser.EXIT_OK;
    }

    /** A registered location as a normalised path, or null unless it is an absolute one. */
    private static Path registeredPath(String location) {
        try {
            Path p = Paths.get(location);
            return p.isAbsolute() ? p.normalize() : null;
        } catch (InvalidPathException e) {
            return null;
        }
    }

    /** The location asked for as a normalised absolute path, or null when it cannot be one. */
    private static Path path(String location) {
        try {
            return Paths.get(location).toAbsolutePath().normalize();
        } catch (InvalidPathException e) {
            return null;
        }
    }
}
