// The synonym groups a text matches, and the forms they add to its own. A variant of 4 or more
// characters matches a text whose compact form holds it, a shorter one only a compact form that is
// exactly it; the test is the search index's, on the index's bytes of the normal form.
import { addNormalForms, hasCyrillic, normaliseSearchText, synonymGroups, type PreparedForm } from './search-forms.logic';
import { groupMaskOfNormal, normaliseText } from './search-index-bytes.logic';

// Each group's forms, made once when the module loads, a repeated form left out.
const GROUP_FORMS: readonly (readonly PreparedForm[])[] = synonymGroups.map((variants) => {
  const forms: PreparedForm[] = [];
  for (const variant of variants) addNormalForms(forms, normaliseSearchText(variant));
  return forms.filter((form, index) => forms.findIndex((other) => other.text === form.text) === index);
});

// Each group's forms with Cyrillic letters whose compact form has 4 or more characters: the
// compact form of such a form is a long variant, so a text whose form holds it matches the group.
const LONG_CYRILLIC_FORMS: readonly ReadonlySet<string>[] = GROUP_FORMS.map(
  (forms) => new Set(forms.filter((form) => hasCyrillic(form.text) && form.compact.length >= 4).map((form) => form.text)),
);

/**
 * Whether every normal form with Cyrillic letters (or its compact form) that holds this text is
 * of a text that matches one of these groups.
 */
export function heldOnlyInGroups(text: string, mask: number): boolean {
  for (; mask !== 0; mask &= mask - 1) if (LONG_CYRILLIC_FORMS[31 - Math.clz32(mask & -mask)]!.has(text)) return true;
  return false;
}

/** The forms that a synonym group adds, by its place in the table. */
export function groupForms(group: number): readonly PreparedForm[] {
  return GROUP_FORMS[group]!;
}

/** The groups, one bit each by their place in the table, of which some variant matches one of these normal forms. */
export function groupMaskOf(normals: readonly string[]): number {
  let mask = 0;
  for (const normal of normals) {
    // A normal form is its own normal form.
    normaliseText(normal);
    mask |= groupMaskOfNormal();
  }
  return mask;
}

/** The forms of the normal forms and of the groups in `mask` (by default the groups they match). */
export function collectForms(normals: readonly string[], mask = groupMaskOf(normals)): PreparedForm[] {
  const forms: PreparedForm[] = [];
  for (const normal of normals) addNormalForms(forms, normal);
  GROUP_FORMS.forEach((groupForms, index) => {
    if (mask & (1 << index)) for (const form of groupForms) forms.push(form);
  });
  return forms;
}

export function expandSearchForms(texts: readonly string[]): Set<string> {
  return new Set(collectForms(texts.map(normaliseSearchText)).map((form) => form.text));
}
