// Page script over [[label, x, y, width, height], ...] (viewport boxes):
// draws each box outlined with its label, above everything, for a
// screenshot; called with null it takes the marks away again.
(marks) => {
  const id = 'quelvar-marks';
  const old = document.getElementById(id);
  if (old) old.remove();
  if (!marks) return;
  const layer = document.createElement('div');
  layer.id = id;
  layer.style.cssText = 'position:fixed;inset:0;pointer-events:none;z-index:2147483647';
  for (const [label, x, y, w, h] of marks) {
    const box = document.createElement('div');
    const chosen = label === '\u2713';
    box.style.cssText = `position:fixed;left:${x - 2}px;top:${y - 2}px;width:${w}px;height:${h}px;` +
      `border:2px solid ${chosen ? '#1a7f37' : '#d2342b'};border-radius:3px`;
    const tag = document.createElement('span');
    tag.textContent = label;
    tag.style.cssText = `position:absolute;left:-2px;top:-18px;font:bold 12px/16px sans-serif;` +
      `color:#fff;background:${chosen ? '#1a7f37' : '#d2342b'};padding:0 4px;border-radius:3px`;
    box.appendChild(tag);
    layer.appendChild(box);
  }
  (document.body || document.documentElement).appendChild(layer);
}
