document.getElementById('root').textContent = 'Привет';
