package ledratest;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryInstance;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;

/**
 * A write-back target that is no component at all but has the fifteen
 * setters: a setter looked up on a component class must never be called on
 * it.
 */
public class PlainTarget {
    /** The calls so far, as "name=value". */
    public final List<String> calls = new ArrayList<>();

    /** @return the calls, one per line */
    public String log() { return String.join("\n", calls); }

    public void setID(String v) { calls.add("setID=" + v); }
    public void setVersion(String v) { calls.add("setVersion=" + v); }
    public void setVendor(String v) { calls.add("setVendor=" + v); }
    public void setUniqueName(String v) { calls.add("setUniqueName=" + v); }
    public void setDisplayName(String v) { calls.add("setDisplayName=" + v); }
    public void setLocation(String v) { calls.add("setLocation=" + v); }
    public void setUninstaller(String v) { calls.add("setUninstaller=" + v); }
    public void setInstanceNumber(int v) { calls.add("setInstanceNumber=" + v); }
    public void setComponentType(int v) { calls.add("setComponentType=" + v); }
    public void setParent(RegistryInstance v) { calls.add("setParent=" + v); }
    public void setRequiredComponents(Vector<RegistryInstance> v) { calls.add("setRequiredComponents=" + v); }
    public void setDependentComponents(Vector<RegistryInstance> v) { calls.add("setDependentComponents=" + v); }
    public void setChildren(Vector<RegistryInstance> v) { calls.add("setChildren=" + v); }
    public void addBackwardCompatableVersion(Vector<String> v) { calls.add("addBackwardCompatableVersion=" + v); }
    public void setAppData(Vector<KeyValuePair> v) { calls.add("setAppData=" + v); }
}
