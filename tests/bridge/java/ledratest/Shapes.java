// Shapes of managed components for the capture failure paths:
// each lacks or mistypes one field of a component, so that its lookup
// fails. Capture looks fields up on the object's own class, so these need
// not be components at all.
package ledratest;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryInstance;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;

/** Holder of the shapes; see the classes below. */
public final class Shapes {
    private Shapes() {}
}

/** A component with every component field, on a class of its own. */
class ShapeFull {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "id". */
class NoId {
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "version". */
class NoVersion {
    String id = "shape-id";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "displayName". */
class NoDisplayName {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "uninstaller". */
class NoUninstaller {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    int instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "instance". */
class NoInstance {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with "instance" of the wrong type. */
class LongInstance {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    long instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "componentType". */
class NoComponentType {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "parent". */
class NoParent {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with "parent" of the wrong type. */
class ObjectParent {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    Object parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "children", after three lists were built. */
class NoChildren {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with "children" not a Vector. */
class ListChildren {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    ArrayList<RegistryInstance> children = new ArrayList<>();
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "appData", the last field. */
class NoAppData {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", "0.8"));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
}

/** A component with a non-String version and no "required": the versions come first. */
class BadVersionsNoRequired {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    RegistryInstance parent = new RegistryInstance("par", 1, "0.1");
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", Integer.valueOf(7)));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}

/** A component with no "parent" and a non-String version: the parent comes first. */
class NoParentBadVersions {
    String id = "shape-id";
    String version = "1.0";
    String vendor = "acme";
    String uniqueName = "shape";
    String displayName = "Shape";
    String location = "/opt/shape";
    String uninstaller = "rm -r";
    int instance = 5;
    int componentType = 1;
    Vector<Object> backwardCompatable = new Vector<>(List.of("0.9", Integer.valueOf(7)));
    Vector<RegistryInstance> required = new Vector<>(List.of(new RegistryInstance("req", 1, "1")));
    Vector<RegistryInstance> dependent = new Vector<>(List.of(new RegistryInstance("dep", 2, "2")));
    Vector<RegistryInstance> children = new Vector<>(List.of(new RegistryInstance("kid", 3, "3")));
    Vector<KeyValuePair> appData = new Vector<>(List.of(new KeyValuePair("k", "v")));
}
/** A query without "instance". */
class QueryNoInstance {
    String id = "q";
    String uniqueName = "u";
    String version = "1";
    String location = "/l";
}

/** A query without "version", a String field read before "location". */
class QueryNoVersion {
    String id = "q";
    String uniqueName = "u";
    String location = "/l";
    int instance = 1;
}

/** An instance reference without "version", the last of its fields. */
class InstanceNoVersion {
    String id = "i";
    int instance = 1;
}

/** An instance reference whose "instance" is a String. */
class InstanceStringInstance {
    String id = "i";
    String instance = "1";
    String version = "v";
}

/** A data pair without "value". */
class DataNoValue {
    String key = "k";
}
